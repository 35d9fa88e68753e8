/*
 * Starts other programs with posix_spawnp. SpawnAttributes and FileActions own the spawn attribute
 * and file action objects and free them on scope exit. SpawnProgram combines them with the
 * arguments and the current environment. WaitForProcess and ExitCodeOf turn a waitpid status into
 * an exit code. RunCaptured gathers a child's combined output through a pipe, while SpawnDetached
 * and ShellOpen start a program in its own session and reap it on a thread.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/posix/descriptor.h"
#include "platform/posix/os_calls.h"
#include "platform/posix/spawn.h"

extern char** environ;

namespace kld::platform {

const char ProgramSuffix[] = "";

namespace posix {
namespace {

// Spawn attributes: a clean signal state for the child, optionally a session
// of its own.
class SpawnAttributes {
 public:
  // The child starts with no signal blocked and every signal at its default action, whatever this
  // process blocks or ignores.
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

// The redirections, then every descriptor above the standard streams closed.
class FileActions {
 public:
  // The dup2 actions run before the close, so redirected descriptors land on 0, 1 or 2 and survive
  // the closing of everything from 3 up.
  explicit FileActions(const std::vector<StreamRedirection>& redirections) {
    posix_spawn_file_actions_init(&FActions);
    for (const StreamRedirection& r : redirections)
      posix_spawn_file_actions_adddup2(&FActions, r.from, r.to);
    posix_spawn_file_actions_addclosefrom_np(&FActions, 3);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&FActions); }
  const posix_spawn_file_actions_t* Get() const { return &FActions; }

 private:
  posix_spawn_file_actions_t FActions;
};

// The pointers point into argv's strings, so argv must outlive their use; the final null ends the
// list.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

SysCallResult<pid_t> SpawnProgram(const std::vector<std::string>& argv,
                                  const std::vector<StreamRedirection>& redirections,
                                  bool newSession) {
  // An empty argument list or program name is refused with EINVAL before anything starts.
  if (argv.empty() || argv[0].empty()) return {-1, EINVAL, "posix_spawnp"};
  const SpawnAttributes attributes(newSession);
  const FileActions actions(redirections);
  std::vector<char*> pointers = ArgumentPointers(argv);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, pointers[0], actions.Get(), attributes.Get(), pointers.data(), environ);
  // posix_spawnp returns its error number instead of setting errno, so rc is stored directly as
  // the error.
  return {rc == 0 ? pid : -1, rc, "posix_spawnp"};
}

SysCallIntResult WaitForProcess(pid_t pid) {
  int status = 0;
  pid_t rc;
  // Retries a wait cut short by a signal; on success the raw status is passed on for ExitCodeOf.
  while ((rc = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
  const SysCallResult<pid_t> waited = Captured(rc, "waitpid");
  return {waited.Ok() ? status : -1, waited.errorNumber, waited.call};
}

int ExitCodeOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // Death by signal maps to 128 plus the signal number, so SIGKILL (9) gives 137; any other status
  // gives -1.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

}  // namespace posix

namespace {

void ReadUntilEnd(int fd, std::string& output) {
  char buffer[16384];
  for (;;) {
    const SysCallResult<ssize_t> read = posix::Read(fd, buffer, sizeof buffer);
    if (!read.Ok() || read.returnValue == 0) return;
    output.append(buffer, static_cast<size_t>(read.returnValue));
  }
}

}  // namespace

int RunCaptured(const std::vector<std::string>& argv, std::string& output) {
  output.clear();
  int ends[2];
  // O_CLOEXEC keeps both ends out of programs started later; this child gets the write end only
  // through the dup2 redirections.
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  const posix::Descriptor readEnd(ends[0]);
  posix::Descriptor writeEnd(ends[1]);
  const SysCallResult<pid_t> started = posix::SpawnProgram(
      argv, {{writeEnd.Get(), STDOUT_FILENO}, {writeEnd.Get(), STDERR_FILENO}});
  // Only the child may hold the write end now, so reading ends when it does.
  writeEnd.Close();
  if (!started.Ok()) return -1;
  // Reads to end of file or the first error, then reaps; the result is -1 when the pipe, the start
  // or the wait fails.
  ReadUntilEnd(readEnd.Get(), output);
  const SysCallIntResult waited = posix::WaitForProcess(started.returnValue);
  return waited.Ok() ? posix::ExitCodeOf(waited.returnValue) : -1;
}

void SpawnDetached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  // A new session detaches the child from this process's terminal and process group.
  const SysCallResult<pid_t> started = posix::SpawnProgram(argv, {}, true);
  if (!started.Ok()) return;
  try {
    // The detached thread reaps the child when it ends, so it does not stay a zombie.
    std::thread([pid = started.returnValue] { posix::WaitForProcess(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread to collect it the child is left to the system.
  }
}

// Splits at each space with no quoting; runs of spaces give no empty arguments, so "a  b" becomes
// "a" and "b".
void ShellOpen(const std::string& program, const std::string& params) {
  std::vector<std::string> args;
  size_t start = 0;
  while (start < params.size()) {
    const size_t blank = params.find(' ', start);
    const size_t end = blank == std::string::npos ? params.size() : blank;
    if (end > start) args.push_back(params.substr(start, end - start));
    start = end + 1;
  }
  SpawnDetached(program, args);
}

}  // namespace kld::platform
