// Drives the session log for the benchmarks (bench/run.py).
//
//   kld_bench_log line FOLDER COUNT   COUNT stamped lines through the session
//                                     log of an executable FOLDER/klduploader
//   kld_bench_log bare FOLDER COUNT   the same bytes, one open, append and
//                                     close per line, into FOLDER/logs/bare.qlog
//   kld_bench_log archive LOG         archives LOG as the service does once
//                                     it has grown past its limit
//
// line and bare print the nanoseconds per line: of wall time, then of CPU
// time (user and system).

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "common/log_archive.h"
#include "common/session_log.h"
#include "platform/clock.h"

namespace {

using Clock = std::chrono::steady_clock;

// Texts of the kind the service logs while it works.
const std::vector<std::string> kTexts = {
    "[TKLDUploader @9871232] Uploading heartbeats...",
    "Uploading dictation-000123.wav:...",
    "  Size 1048576 bytes",
    "[TCPDBG] Connecting to 127.0.0.1.",
    "Uploading dictation-000123.wav: OK",
};

struct Start {
  Clock::time_point wall = Clock::now();
  double cpu = CpuSeconds();

  static double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
};

void PrintPerLine(const Start& start, long count) {
  const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start.wall);
  const double cpu = Start::CpuSeconds() - start.cpu;
  std::printf("%.1f %.1f\n", static_cast<double>(wall.count()) / static_cast<double>(count),
              cpu * 1e9 / static_cast<double>(count));
}

int SessionLogLines(const std::string& folder, long count) {
  kld::TSessionLog log;
  log.BeginLogSession(kld::platform::SystemClock(), folder + "/klduploader");
  log.SetStampLines(true);
  const Start start;
  for (long i = 0; i < count; ++i) log.LogLine(kTexts[static_cast<size_t>(i) % kTexts.size()]);
  PrintPerLine(start, count);
  log.EndLogSession();
  return 0;
}

int BareLines(const std::string& folder, long count) {
  const std::string stamp =
      kld::FormatDateTime("ddd yy/mm/dd hh:nn:ss.zzz", kld::platform::SystemClock().Now());
  std::vector<std::string> lines;
  for (const std::string& text : kTexts) lines.push_back(stamp + "  " + text + "\r\n");
  const std::string path = folder + "/logs/bare.qlog";
  const int created = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
  if (created < 0) return 1;
  close(created);
  const Start start;
  for (long i = 0; i < count; ++i) {
    const std::string& line = lines[static_cast<size_t>(i) % lines.size()];
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    close(fd);
  }
  PrintPerLine(start, count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "line" && argc == 4) return SessionLogLines(argv[2], std::atol(argv[3]));
  if (mode == "bare" && argc == 4) return BareLines(argv[2], std::atol(argv[3]));
  if (mode == "archive" && argc == 3) return kld::ArchiveLog(argv[2], kld::platform::SystemClock()) ? 0 : 1;
  std::fprintf(stderr, "usage: %s line|bare FOLDER COUNT | archive LOG\n", argv[0]);
  return 2;
}
