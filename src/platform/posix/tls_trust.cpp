// The system's trusted certificates are those of OpenSSL's default places
// (on Debian /etc/ssl/certs, kept by update-ca-certificates), looked up when
// a chain is checked.

#include "platform/tls_trust.h"

#include <openssl/x509_vfy.h>

namespace kld::platform {

bool AddSystemTrustedCertificates(x509_store_st* store) {
  return X509_STORE_set_default_paths(store) == 1;
}

}  // namespace kld::platform
