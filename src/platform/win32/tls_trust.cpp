// The system's trusted certificates are those of its "ROOT" certificate
// store, copied into OpenSSL's store for each TLS context.

#include "platform/win32/windows_api.h"

#include <wincrypt.h>

// After wincrypt.h: OpenSSL's headers take back the names wincrypt.h defines
// as macros (X509_NAME and others).
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "platform/tls_trust.h"

namespace kld::platform {

namespace {

struct StoreClose {
  void operator()(void* store) const { ::CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// Adds one certificate of the system store; a certificate OpenSSL cannot
// read, or one the store has already, is left out.
void AddCertificate(X509_STORE* store, const CERT_CONTEXT& context) {
  const unsigned char* der = context.pbCertEncoded;
  std::unique_ptr<X509, X509Free> certificate(
      d2i_X509(nullptr, &der, static_cast<long>(context.cbCertEncoded)));
  if (certificate) X509_STORE_add_cert(store, certificate.get());
}

}  // namespace

bool AddSystemTrustedCertificates(x509_store_st* store) {
  const std::unique_ptr<void, StoreClose> system(::CertOpenSystemStoreA(0, "ROOT"));
  if (!system) return false;
  const CERT_CONTEXT* context = nullptr;
  while ((context = ::CertEnumCertificatesInStore(system.get(), context)) != nullptr)
    AddCertificate(store, *context);
  return true;
}

}  // namespace kld::platform
