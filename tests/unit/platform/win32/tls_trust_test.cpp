// The certificates the TLS client trusts on Windows: every certificate of
// the system's "ROOT" store. (Wine's ROOT store holds the Linux host's
// certificates and does not keep certificates added to it, so the test
// compares the two sets rather than trusting a certificate of its own.)

#include "platform/win32/windows_api.h"

#include <wincrypt.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "platform/tls_trust.h"

namespace kld::platform {
namespace {

// The DER bytes of every certificate of the ROOT store that OpenSSL reads.
std::set<std::string> RootStoreCertificates() {
  std::set<std::string> found;
  const HCERTSTORE store = ::CertOpenSystemStoreA(0, "ROOT");
  if (!store) return found;
  for (const CERT_CONTEXT* c = ::CertEnumCertificatesInStore(store, nullptr); c;
       c = ::CertEnumCertificatesInStore(store, c)) {
    const unsigned char* der = c->pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded));
    if (!certificate) continue;
    X509_free(certificate);
    found.insert(std::string(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded));
  }
  ::CertCloseStore(store, 0);
  return found;
}

// The DER bytes of every certificate an OpenSSL store holds.
std::set<std::string> OpenSslStoreCertificates(X509_STORE* store) {
  std::set<std::string> found;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (!certificate) continue;
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) continue;
    found.insert(std::string(reinterpret_cast<const char*>(der), static_cast<size_t>(length)));
    OPENSSL_free(der);
  }
  return found;
}

TEST(Win32TlsTrustTest, EveryCertificateOfTheRootStoreIsTrusted) {
  const std::set<std::string> root = RootStoreCertificates();
  ASSERT_FALSE(root.empty()) << "the system's ROOT store holds no certificate";
  const std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                      &X509_STORE_free);
  ASSERT_TRUE(AddSystemTrustedCertificates(store.get()));
  EXPECT_EQ(OpenSslStoreCertificates(store.get()), root);
}

}  // namespace
}  // namespace kld::platform
