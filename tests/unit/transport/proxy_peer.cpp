/*
 * Writes a tinyproxy configuration for a free loopback port into the caller's folder and starts
 * tinyproxy on it as a PeerProcess that owns the port. Log joins the proxy's own request log with
 * the output the process wrote.
 */
#include "transport/proxy_peer.h"

#include <fstream>
#include <iterator>

namespace kld::test {

namespace {

const char kTinyproxy[] = "/usr/bin/tinyproxy";

}  // namespace

bool HaveProxyTool() { return CanRunPeer(kTinyproxy); }

TinyproxyPeer::TinyproxyPeer(const std::string& folder, const std::string& user, const std::string& password,
                             const std::vector<int>& connectPorts) {
  const int port = FreeLoopbackPort();
  const std::string name = folder + "/tinyproxy-" + std::to_string(port);
  FLogFile = name + ".log";
  std::ofstream config(name + ".conf", std::ios::binary);
  // Only loopback clients are allowed, and every request must carry basic authentication with the
  // given user and password.
  config << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nLogFile \"" << PeerPath(FLogFile)
         << "\"\nLogLevel Info\nMaxClients 10\nAllow 127.0.0.1\nBasicAuth " << user << " " << password << "\n";
  // An empty list writes no ConnectPort line.
  for (const int connectPort : connectPorts) config << "ConnectPort " << connectPort << "\n";
  // The file is closed, and so flushed, before the process that reads it is started.
  config.close();
  // -d keeps tinyproxy in the foreground so PeerProcess can own it, and -c names the configuration
  // just written.
  FProcess = std::make_unique<PeerProcess>(std::vector<std::string>{kTinyproxy, "-d", "-c", PeerPath(name + ".conf")}, port,
                                           name + ".out");
}

std::string TinyproxyPeer::Log() const {
  std::ifstream in(FLogFile);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) + FProcess->Log();
}

}  // namespace kld::test
