/*
 * POSIX implementation of the peer-process functions. Children are started with posix_spawn, with
 * stdin from /dev/null and both stdout and stderr in one log file. The given environment entries
 * are placed ahead of the inherited ones. PeerProcess checks the port every 20 ms, up to 500
 * times, and stops early when the child has already exited. The destructor sends SIGTERM and reaps
 * the child. PeerPath returns its argument unchanged.
 */
#include "transport/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/test_socket.h"

// environ is the POSIX environment array; it is declared here because the included headers need
// not declare it.
extern char** environ;

namespace kld::test {

namespace {

bool PortAnswers(int port) {
  const TestSocket socket = ConnectToLoopback(port);
  if (socket == NoSocket) return false;
  CloseSocket(socket);
  return true;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& logFile,
            const std::vector<std::string>& environment) {
  // An empty logFile sends the output to /dev/null.
  const std::string log = logFile.empty() ? "/dev/null" : logFile;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The given entries first: a lookup takes the first of a name.
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The file actions run in order, so stderr is duplicated from fd 1 after fd 1 has been opened on
  // the log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] must be a full path. A failed spawn returns -1.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

int FreeLoopbackPort() {
  int port = 0;
  // ListenOnLoopback reports the port the system picked. The socket is closed at once, so another
  // process could take the port before the peer binds it.
  CloseSocket(ListenOnLoopback(port));
  return port;
}

std::string PeerPath(const std::string& path) { return path; }

bool CanRunPeer(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

int RunToEnd(const std::vector<std::string>& args, const std::string& logFile,
             const std::vector<std::string>& environment) {
  const pid_t pid = Spawn(args, logFile, environment);
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A normal exit gives its exit code; an end by signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PeerProcess::PeerProcess(const std::vector<std::string>& args, int port, const std::string& logFile,
                         const std::vector<std::string>& environment)
    : FLogFile(logFile), FPid(Spawn(args, logFile, environment)), FPort(port) {
  // Readiness wait only; nothing is measured. A program that ended (a
  // refused configuration) is reaped and not waited for.
  for (int attempt = 0; FPid > 0 && attempt < 500 && !FReady; ++attempt) {
    FReady = PortAnswers(FPort);
    if (FReady) break;
    // A child that already exited is reaped here. FPid = -1 ends the loop and makes the destructor
    // skip kill.
    if (waitpid(static_cast<pid_t>(FPid), nullptr, WNOHANG) == FPid) FPid = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PeerProcess::~PeerProcess() {
  if (FPid <= 0) return;
  kill(static_cast<pid_t>(FPid), SIGTERM);
  // The blocking wait means the destructor returns only after the child has ended.
  waitpid(static_cast<pid_t>(FPid), nullptr, 0);
}

std::string PeerProcess::Log() const {
  std::ifstream in(FLogFile);
  // Gives "" when the log cannot be opened, as with an empty logFile.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kld::test
