#pragma once
// TLS test peers: a self-signed certificate made with the openssl command
// line tool, and a stunnel4 process that puts TLS in front of a loopback
// server. Both live in a folder the caller owns.

#include <string>
#include <sys/types.h>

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
  ~StunnelPeer();
  StunnelPeer(const StunnelPeer&) = delete;
  StunnelPeer& operator=(const StunnelPeer&) = delete;

  // False when the process did not start or its port never answered.
  bool Ready() const { return FReady; }
  int Port() const { return FPort; }
  // stunnel's own log, for failure messages.
  std::string Log() const;

 private:
  std::string FLogFile;
  pid_t FPid = -1;
  int FPort = 0;
  bool FReady = false;
};

}  // namespace kld::test
