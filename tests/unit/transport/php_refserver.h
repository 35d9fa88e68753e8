#pragma once
// The reference server (tools/refserver) under PHP's built-in web server on
// a free 127.0.0.1 port, with its data folder in a folder the caller owns.
// Started by the constructor, stopped by its process id in the destructor.

#include <string>

#include "transport/peer_process.h"

namespace kld::test {

class PhpRefServer {
 public:
  // extraEnvironment: "NAME=value" entries added to the server's environment.
  PhpRefServer(const std::string& dataFolder, const std::string& extraEnvironment = "");

  // False when php did not start or its port never answered.
  bool Ready() const { return FProcess.Ready(); }
  int Port() const { return FPort; }
  std::string Url(const std::string& path) const;
  // The server's own output, for failure messages.
  std::string Log() const { return FProcess.Log(); }
  // Queues scripted answers: writes control.json ({"answers": [...]})
  // atomically; answersJson is the text of the list's items.
  void Script(const std::string& answersJson) const;

 private:
  std::string FDataFolder;
  int FPort;
  PeerProcess FProcess;
};

// True when the php on the path has the SOAP extension.
bool PhpHasSoap();

}  // namespace kld::test
