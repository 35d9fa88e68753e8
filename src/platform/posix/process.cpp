#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/posix/descriptor.h"

extern char** environ;

namespace kld::platform {
namespace {

// Spawn attributes: a clean signal state for the child, optionally a session
// of its own.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool newSession) {
    posix_spawnattr_init(&FAttr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&FAttr, &none);
    posix_spawnattr_setsigdefault(&FAttr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&FAttr, flags);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&FAttr); }
  const posix_spawnattr_t* Get() const { return &FAttr; }

 private:
  posix_spawnattr_t FAttr;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&FActions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&FActions); }
  void Duplicate(int from, int to) { posix_spawn_file_actions_adddup2(&FActions, from, to); }
  // Closes every descriptor above the standard streams in the child.
  void CloseAboveStandardStreams() { posix_spawn_file_actions_addclosefrom_np(&FActions, 3); }
  const posix_spawn_file_actions_t* Get() const { return &FActions; }

 private:
  posix_spawn_file_actions_t FActions;
};

std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts argv; the process id, or -1 when it cannot be started.
pid_t Spawn(const std::vector<std::string>& argv, const FileActions& actions, bool newSession) {
  if (argv.empty() || argv[0].empty()) return -1;
  const SpawnAttributes attributes(newSession);
  std::vector<char*> pointers = ArgumentPointers(argv);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, pointers[0], actions.Get(), attributes.Get(), pointers.data(), environ);
  return rc == 0 ? pid : -1;
}

int WaitForExitCode(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void ReadUntilEnd(int fd, std::string& output) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace

int RunCaptured(const std::vector<std::string>& argv, std::string& output) {
  output.clear();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  const posix::Descriptor readEnd(ends[0]);
  posix::Descriptor writeEnd(ends[1]);
  FileActions actions;
  actions.Duplicate(writeEnd.Get(), STDOUT_FILENO);
  actions.Duplicate(writeEnd.Get(), STDERR_FILENO);
  actions.CloseAboveStandardStreams();
  const pid_t pid = Spawn(argv, actions, false);
  // Only the child may hold the write end now, so reading ends when it does.
  writeEnd.Close();
  if (pid < 0) return -1;
  ReadUntilEnd(readEnd.Get(), output);
  return WaitForExitCode(pid);
}

void SpawnDetached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  FileActions actions;
  actions.CloseAboveStandardStreams();
  const pid_t pid = Spawn(argv, actions, true);
  if (pid < 0) return;
  try {
    std::thread([pid] { WaitForExitCode(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread to collect it the child is left to the system.
  }
}

}  // namespace kld::platform
