// On Windows the TLS client trusts what the system's "ROOT" certificate
// store holds: a server whose self-signed certificate is put there for the
// test is accepted without a CA file, and refused again once it is gone.

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/loopback_server.h"
#include "support/scratch_folder.h"
#include "transport/http_client.h"
#include "transport/tls_peer.h"

namespace kld {
namespace {

// The DER bytes of a PEM certificate file; empty when it does not decode.
std::vector<BYTE> DerOf(const std::string& pemFile) {
  const std::string pem = test::ReadBytes(pemFile);
  DWORD size = 0;
  if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr))
    return {};
  std::vector<BYTE> der(size);
  if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr))
    return {};
  der.resize(size);
  return der;
}

// The certificate in the current user's "ROOT" store for the life of the
// object.
class TrustedForAWhile {
 public:
  explicit TrustedForAWhile(const std::vector<BYTE>& der)
      : FStore(::CertOpenSystemStoreA(0, "ROOT")) {
    if (FStore)
      FAdded = ::CertAddEncodedCertificateToStore(FStore, X509_ASN_ENCODING, der.data(),
                                                  static_cast<DWORD>(der.size()),
                                                  CERT_STORE_ADD_NEW, &FContext) != 0;
  }
  ~TrustedForAWhile() {
    if (FContext) ::CertDeleteCertificateFromStore(FContext);  // frees the context too
    if (FStore) ::CertCloseStore(FStore, 0);
  }
  TrustedForAWhile(const TrustedForAWhile&) = delete;
  TrustedForAWhile& operator=(const TrustedForAWhile&) = delete;
  bool Added() const { return FAdded; }

 private:
  HCERTSTORE FStore;
  PCCERT_CONTEXT FContext = nullptr;
  bool FAdded = false;
};

std::string Post(int port) {
  THttpConnector connector;
  connector.ReadTimeoutMs = 10000;
  connector.SetIOHandler(std::make_unique<TTlsHandler>());
  TUploadForm form(test::MakeTime(2026, 12, 8, 3, 50, 17));
  form.AddTextField("hc", "0");
  return connector.PostForm("https://127.0.0.1:" + std::to_string(port) + "/app/heartbeat.php", form);
}

TEST(Win32SystemTrustTest, ACertificateOfTheRootStoreIsTrusted) {
  if (!test::HaveTlsTools()) GTEST_SKIP() << "stunnel4 or openssl is not installed";
  test::ScratchFolder folder("kld-root-store");
  const test::SelfSignedCert cert =
      test::MakeSelfSignedCert(folder.Path(), "rooted", "127.0.0.1", "IP:127.0.0.1");
  test::LoopbackServer backend;
  test::StunnelPeer tls(folder.Path(), cert, backend.Port());
  ASSERT_TRUE(tls.Ready()) << tls.Log();
  const std::vector<BYTE> der = DerOf(cert.certFile);
  ASSERT_FALSE(der.empty());

  EXPECT_THROW(Post(tls.Port()), EIdTLSError);
  {
    const TrustedForAWhile trusted(der);
    ASSERT_TRUE(trusted.Added());
    EXPECT_EQ(Post(tls.Port()), "OK");
  }
  EXPECT_THROW(Post(tls.Port()), EIdTLSError);
  EXPECT_EQ(backend.Requests().size(), 1u);
}

}  // namespace
}  // namespace kld
