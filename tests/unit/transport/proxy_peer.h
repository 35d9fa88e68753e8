#pragma once
// tinyproxy as the HTTP proxy of the transport tests: basic authentication,
// CONNECT tunnels to the ports a test allows, and a log of the requests it
// handled. Runs in a folder the caller owns.

#include <memory>
#include <string>
#include <vector>

#include "transport/peer_process.h"

namespace kld::test {

// True when tinyproxy can be run.
bool HaveProxyTool();

class TinyproxyPeer {
 public:
  TinyproxyPeer(const std::string& folder, const std::string& user, const std::string& password,
                const std::vector<int>& connectPorts);

  // False when the process did not start or its port never answered.
  bool Ready() const { return FProcess->Ready(); }
  int Port() const { return FProcess->Port(); }
  // The log of the requests it handled ("CONNECT 127.0.0.1:N", "POST http://...").
  std::string Log() const;

 private:
  std::string FLogFile;
  std::unique_ptr<PeerProcess> FProcess;
};

}  // namespace kld::test
