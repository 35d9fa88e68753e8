// The TLS peers are Linux programs (the openssl tool and stunnel4) that the
// Windows tests do not start: HaveTlsTools() is false, so the tests that need
// them skip, and a peer is never ready.

#include "transport/tls_peer.h"

namespace kld::test {

bool HaveTlsTools() { return false; }

SelfSignedCert MakeSelfSignedCert(const std::string&, const std::string&, const std::string&,
                                  const std::string&) {
  return {};
}

StunnelPeer::StunnelPeer(const std::string&, const SelfSignedCert&, int) {}

StunnelPeer::~StunnelPeer() = default;

std::string StunnelPeer::Log() const { return "stunnel4 is not started by the Windows tests"; }

}  // namespace kld::test
