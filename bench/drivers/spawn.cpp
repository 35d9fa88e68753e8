// Runs a program and reports what it cost: user and system CPU time, peak
// resident memory and wall time. The benchmarks start their peer programs
// (curl, find, gzip) through it because a process's peak memory as the
// kernel reports it includes the process it was started from: this
// launcher is small, so the figure is the program's own.
//
//   kld_bench_spawn REPORT STDOUT PROGRAM [ARGUMENT ...]
//
// STDOUT is the file the program's output goes to ("-": this one's). REPORT
// receives one line: "user_us sys_us maxrss_kib wall_us exit_status".

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

long long MicrosecondsOf(const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; }

long long NowMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s REPORT STDOUT PROGRAM [ARGUMENT ...]\n", argv[0]);
    return 2;
  }
  const long long start = NowMicroseconds();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    if (std::strcmp(argv[2], "-") != 0) {
      const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2(out, 1) < 0) _exit(127);
      close(out);
    }
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) return 2;
  const long long wall = NowMicroseconds() - start;
  FILE* report = std::fopen(argv[1], "w");
  if (!report) return 2;
  std::fprintf(report, "%lld %lld %ld %lld %d\n", MicrosecondsOf(usage.ru_utime),
               MicrosecondsOf(usage.ru_stime), usage.ru_maxrss, wall,
               WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  std::fclose(report);
  return 0;
}
