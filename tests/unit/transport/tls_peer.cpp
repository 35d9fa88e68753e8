/*
 * Provides the TLS helpers for the transport tests: openssl makes a self-signed certificate and
 * key, and stunnel4 is started from a written configuration to accept TLS on a free loopback port
 * and pass the plain bytes on to a backend port. Every path handed to these Linux programs goes
 * through PeerPath first.
 */
#include "transport/tls_peer.h"

#include <fstream>
#include <vector>

namespace kld::test {

namespace {

const char kStunnel[] = "/usr/bin/stunnel4";
const char kOpenssl[] = "/usr/bin/openssl";

}  // namespace

// Both tools must be runnable, or callers skip their TLS tests.
bool HaveTlsTools() { return CanRunPeer(kStunnel) && CanRunPeer(kOpenssl); }

SelfSignedCert MakeSelfSignedCert(const std::string& folder, const std::string& name,
                                  const std::string& commonName, const std::string& altNames) {
  SelfSignedCert cert{folder + "/" + name + ".crt", folder + "/" + name + ".key"};
  // -nodes leaves the key unencrypted so stunnel can read it without a passphrase, and -days 2
  // keeps the certificate valid for two days.
  RunToEnd({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=" + commonName, "-addext", "subjectAltName=" + altNames, "-keyout",
            PeerPath(cert.keyFile), "-out", PeerPath(cert.certFile)});
  return cert;
}

// In the foreground stunnel logs to its standard error, which the peer
// process keeps.
StunnelPeer::StunnelPeer(const std::string& folder, const SelfSignedCert& cert, int backendPort) {
  const int port = FreeLoopbackPort();
  const std::string config = folder + "/stunnel-" + std::to_string(port) + ".conf";
  std::ofstream(config, std::ios::binary) << "foreground = yes\npid =\n[tls]\naccept = 127.0.0.1:" << port
                        << "\nconnect = 127.0.0.1:" << backendPort
                        << "\ncert = " << PeerPath(cert.certFile)
                        << "\nkey = " << PeerPath(cert.keyFile) << "\n";
  // The config and log names carry the port, so several peers can share one folder without
  // overwriting each other's files.
  FProcess = std::make_unique<PeerProcess>(std::vector<std::string>{kStunnel, PeerPath(config)}, port,
                                           folder + "/stunnel-" + std::to_string(port) + ".log");
}

}  // namespace kld::test
