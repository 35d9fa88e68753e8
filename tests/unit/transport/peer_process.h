#pragma once
// A test peer program (php, stunnel4, tinyproxy) run as a child process that
// listens on a 127.0.0.1 port: started with its output in a log file, waited
// for until its port answers, and stopped by its process id.

#include <string>
#include <sys/types.h>
#include <vector>

namespace kld::test {

// A 127.0.0.1 port that was free a moment ago.
int FreeLoopbackPort();

// Runs args (args[0] a full path) with its standard output and error in
// logFile ("/dev/null" to discard) and environment added in front of this
// process's; returns its exit status, -1 when it did not run or ended by a
// signal.
int RunToEnd(const std::vector<std::string>& args, const std::string& logFile = "/dev/null",
             const std::vector<std::string>& environment = {});

class PeerProcess {
 public:
  // Starts args and waits until port answers (or the wait gives up).
  PeerProcess(const std::vector<std::string>& args, int port, const std::string& logFile,
              const std::vector<std::string>& environment = {});
  // Sends SIGTERM and reaps the process.
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // False when the program did not start or its port never answered.
  bool Ready() const { return FReady; }
  int Port() const { return FPort; }
  // The program's output so far, for failure messages.
  std::string Log() const;

 private:
  std::string FLogFile;
  pid_t FPid = -1;
  int FPort = 0;
  bool FReady = false;
};

}  // namespace kld::test
