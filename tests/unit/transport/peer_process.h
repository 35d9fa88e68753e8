#pragma once
// A test peer program (php, stunnel4, tinyproxy) run as a child process that
// listens on a 127.0.0.1 port: started with its output in a log file, waited
// for until its port answers, and stopped by its process id.
//
// The peers are Linux programs. The Windows tests run under Wine, which
// starts Linux programs too: there the paths the tests hand to a peer (on
// its command line, in its configuration) go through PeerPath first, and
// the peer is stopped and waited for through Linux's own tools.
// transport/posix/ and transport/win32/ implement this header.

#include <string>
#include <vector>

namespace kld::test {

// A 127.0.0.1 port that was free a moment ago.
int FreeLoopbackPort();

// The path of a file of the tests as the peer programs name it (the same
// path on Linux; under Wine the Linux path of a Windows path, whose folder
// must exist).
std::string PeerPath(const std::string& path);

// True when the peer program (a full Linux path) can be run.
bool CanRunPeer(const std::string& program);

// Runs args (args[0] a full Linux path) with its standard output and error
// in logFile (a path of the tests; "" to discard) and environment added in
// front of this process's; returns its exit status, -1 when it did not run
// or ended by a signal.
int RunToEnd(const std::vector<std::string>& args, const std::string& logFile = "",
             const std::vector<std::string>& environment = {});

class PeerProcess {
 public:
  // Starts args and waits until port answers (or the wait gives up).
  PeerProcess(const std::vector<std::string>& args, int port, const std::string& logFile,
              const std::vector<std::string>& environment = {});
  // Sends SIGTERM and waits for the end.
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
  long FPid = -1;  // the Linux process id
  int FPort = 0;
  bool FReady = false;
};

}  // namespace kld::test
