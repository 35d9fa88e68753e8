#pragma once
// TLS test peers: a self-signed certificate made with the openssl command
// line tool, and a stunnel4 process that puts TLS in front of a loopback
// server. Both live in a folder the caller owns.

#include <memory>
#include <string>

#include "transport/peer_process.h"

namespace kld::test {

// True when stunnel4 and openssl can be run.
bool HaveTlsTools();

struct SelfSignedCert {
  std::string certFile, keyFile;
};
// Writes a certificate for commonName with the given subjectAltName
// ("IP:127.0.0.1,DNS:localhost") into folder; empty files on failure.
SelfSignedCert MakeSelfSignedCert(const std::string& folder, const std::string& name,
                                  const std::string& commonName, const std::string& altNames);

// stunnel4 accepting TLS on a free 127.0.0.1 port and passing the plain
// bytes on to 127.0.0.1:backendPort. Stopped by its process id.
class StunnelPeer {
 public:
  StunnelPeer(const std::string& folder, const SelfSignedCert& cert, int backendPort);

  // False when the process did not start or its port never answered.
  bool Ready() const { return FProcess->Ready(); }
  int Port() const { return FProcess->Port(); }
  // stunnel's own log, for failure messages.
  std::string Log() const { return FProcess->Log(); }

 private:
  std::unique_ptr<PeerProcess> FProcess;
};

}  // namespace kld::test
