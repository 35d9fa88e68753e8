/*
 * Tests the HTTP connector's TLS handling against real stunnel processes that forward to one
 * in-process loopback backend. The suite fixture makes two self-signed certificates and two
 * stunnel peers once. Each test sets up a fresh connector's TLS handler (CA file, peer
 * verification, proxy) and posts a small form. Success is judged by the reply text and by what the
 * backend recorded. A refusal is judged by the message of the thrown TLS error and by the
 * backend's request count staying unchanged. When stunnel or openssl is missing, suite setup
 * builds nothing and SetUp skips every test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/text_utils.h"
#include "support/fake_clock.h"
#include "support/loopback_server.h"
#include "support/scratch_folder.h"
#include "transport/http_client.h"
#include "transport/tls_peer.h"

namespace kld {
namespace {

using test::Exchange;
using test::HttpReply;
using test::LoopbackServer;
using test::StunnelPeer;

// One backend, a stunnel with a certificate for 127.0.0.1 and localhost, and
// one with a certificate for another name; made once for the suite.
class HttpClientTlsTest : public ::testing::Test {
 protected:
  // The early return leaves every pointer null. That causes no harm, because SetUp skips each test
  // in that case before it touches them.
  static void SetUpTestSuite() {
    if (!test::HaveTlsTools()) return;
    folder = new test::ScratchFolder("kld-tls");
    goodCert = test::MakeSelfSignedCert(folder->Path(), "good", "127.0.0.1", "IP:127.0.0.1,DNS:localhost");
    otherCert = test::MakeSelfSignedCert(folder->Path(), "other", "other.example", "DNS:other.example");
    backend = new LoopbackServer();
    // Both stunnel peers forward to the same backend, so NewRequests counts requests that got
    // through either one.
    tls = new StunnelPeer(folder->Path(), goodCert, backend->Port());
    otherTls = new StunnelPeer(folder->Path(), otherCert, backend->Port());
  }
  // Deletes in the reverse order of creation, the peers before the backend they forward to.
  // Deleting the null pointers left by a skipped setup does nothing.
  static void TearDownTestSuite() {
    delete otherTls;
    delete tls;
    delete backend;
    delete folder;
    otherTls = tls = nullptr;
    backend = nullptr;
    folder = nullptr;
  }

  void SetUp() override {
    if (!test::HaveTlsTools()) GTEST_SKIP() << "stunnel4 or openssl is not installed";
    // The stunnel log goes into the failure message, so a refused configuration shows its reason.
    ASSERT_TRUE(tls->Ready()) << tls->Log();
    ASSERT_TRUE(otherTls->Ready()) << otherTls->Log();
    connector.Username = "user";
    connector.Password = "secret";
    connector.ReadTimeoutMs = 10000;
    // Each test gets a new handler, so CAFile and VerifyPeer changes made by one test do not carry
    // into the next.
    connector.SetIOHandler(std::make_unique<TTlsHandler>());
    // The baseline is taken per test because the backend lives for the whole suite and keeps the
    // requests of earlier tests.
    requestsBefore = backend->Requests().size();
  }

  std::string Url(int port, const std::string& host = "127.0.0.1") {
    return "https://" + host + ":" + std::to_string(port) + "/app/heartbeat.php";
  }
  std::string Post(const std::string& url) {
    TUploadForm form(test::MakeTime(2026, 12, 8, 3, 50, 17));
    form.AddTextField("hc", "0");
    form.AddTextField("dummy", "x");
    return connector.PostForm(url, form);
  }
  // Returns the message of the EIdTLSError that the post throws. When the post completes instead,
  // it records a failure and returns "". Any other exception type propagates and fails the test.
  std::string TlsErrorOf(const std::string& url) {
    try {
      Post(url);
    } catch (const EIdTLSError& e) {
      return e.Message();
    }
    ADD_FAILURE() << "no TLS error for " << url;
    return "";
  }
  size_t NewRequests() { return backend->Requests().size() - requestsBefore; }

  static test::ScratchFolder* folder;
  static test::SelfSignedCert goodCert, otherCert;
  static LoopbackServer* backend;
  static StunnelPeer* tls;
  static StunnelPeer* otherTls;

  THttpConnector connector;
  size_t requestsBefore = 0;
};

test::ScratchFolder* HttpClientTlsTest::folder = nullptr;
test::SelfSignedCert HttpClientTlsTest::goodCert, HttpClientTlsTest::otherCert;
LoopbackServer* HttpClientTlsTest::backend = nullptr;
StunnelPeer* HttpClientTlsTest::tls = nullptr;
StunnelPeer* HttpClientTlsTest::otherTls = nullptr;

TEST_F(HttpClientTlsTest, UntrustedCertificateIsRefusedByDefault) {
  const std::string message = TlsErrorOf(Url(tls->Port()));
  // With no extra CA file, default verification must reject the self-signed certificate. The check
  // looks for both the general failure text and the reason.
  EXPECT_NE(message.find("certificate verification failed"), std::string::npos) << message;
  EXPECT_NE(message.find("signed certificate"), std::string::npos) << message;
  // Zero new requests shows the handshake was refused before any HTTP bytes reached the backend.
  EXPECT_EQ(NewRequests(), 0u);
  EXPECT_FALSE(connector.Connected());
}

TEST_F(HttpClientTlsTest, CertificateFromTheExtraCAFileIsTrusted) {
  connector.IOHandler()->CAFile = goodCert.certFile;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    EXPECT_EQ(Post(Url(tls->Port(), host)), "OK") << host;
    const std::string head = backend->LastRequest().head;
    // The head must run from the request line and Content-Type straight to Content-Length. The
    // boundary is copied from the head itself (the 23 characters after "boundary="), so the test
    // fixes only its length.
    EXPECT_EQ(head.substr(0, head.find("\r\nContent-Length")),
              "POST /app/heartbeat.php HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" +
                  head.substr(head.find("boundary=") + 9, 23));
    // Host carries the name the URL used, together with the port.
    EXPECT_NE(head.find("\r\nHost: " + host + ":" + std::to_string(tls->Port()) + "\r\n"), std::string::npos);
    EXPECT_EQ(head.find("Connection:"), std::string::npos);
  }
}

TEST_F(HttpClientTlsTest, HostNameMustMatchTheCertificate) {
  connector.IOHandler()->CAFile = otherCert.certFile;
  const std::string message = TlsErrorOf(Url(otherTls->Port()));
  EXPECT_NE(message.find("mismatch"), std::string::npos) << message;
  EXPECT_EQ(NewRequests(), 0u);
}

TEST_F(HttpClientTlsTest, VerificationSwitchedOffAcceptsAnyCertificate) {
  // With verification off, both the matching and the mismatched certificate are accepted, and both
  // posts reach the backend.
  connector.IOHandler()->VerifyPeer = false;
  EXPECT_EQ(Post(Url(tls->Port())), "OK");
  EXPECT_EQ(Post(Url(otherTls->Port())), "OK");
  EXPECT_EQ(NewRequests(), 2u);
}

TEST_F(HttpClientTlsTest, UnreadableCAFileIsReported) {
  // A CA file that does not exist must cause a TLS error whose message names the file.
  connector.IOHandler()->CAFile = folder->Path() + "/missing.pem";
  const std::string message = TlsErrorOf(Url(tls->Port()));
  EXPECT_NE(message.find("missing.pem"), std::string::npos) << message;
}

TEST_F(HttpClientTlsTest, CloseBeforeTheAnswerIsAGracefulClose) {
  connector.IOHandler()->VerifyPeer = false;
  const struct {
    std::string reply, pending;
  } cases[] = {{"", ""}, {"OK\r\n", "OK\r\n"}};
  for (const auto& c : cases) {
    backend->EnqueueReply(c.reply);
    try {
      Post(Url(tls->Port()));
      ADD_FAILURE() << "answer accepted";
    } catch (const EIdConnClosedGracefully&) {
      EXPECT_EQ(connector.PendingBytes(), c.pending);
    }
  }
}

TEST_F(HttpClientTlsTest, HttpsThroughAProxyTunnel) {
  LoopbackServer proxy;
  // The proxy answers the CONNECT with 200 and then relays in Tunnel mode, so the TLS handshake
  // runs through it to stunnel.
  proxy.Enqueue({Exchange::Mode::Tunnel, "HTTP/1.0 200 Connection established\r\n\r\n"});
  backend->EnqueueReply(HttpReply("200 OK", "OK\r\njob=1\r\n"));
  connector.IOHandler()->CAFile = goodCert.certFile;
  connector.ProxyHost = "127.0.0.1";
  connector.ProxyPort = proxy.Port();
  connector.ProxyUsername = "pu";
  connector.ProxyPassword = "pp";
  connector.ProxyBasicAuthentication = true;
  EXPECT_EQ(Post(Url(tls->Port())), "OK\r\njob=1\r\n");
  const std::string authority = "127.0.0.1:" + std::to_string(tls->Port());
  // The CONNECT must name the stunnel authority in both the request line and Host, carry the fixed
  // User-Agent and send the proxy credentials as Basic.
  EXPECT_EQ(proxy.LastRequest().head, "CONNECT " + authority + " HTTP/1.0\r\nHost: " + authority +
                                          "\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                          "Proxy-Authorization: Basic " + Base64Encode("pu:pp") + "\r\n\r\n");
  const std::string head = backend->LastRequest().head;
  EXPECT_EQ(head.rfind("POST /app/heartbeat.php HTTP/1.0\r\nContent-Type: ", 0), 0u) << head;
  // The proxy credentials must appear only on the CONNECT, never inside the tunneled request.
  EXPECT_EQ(head.find("Proxy-"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nHost: " + authority + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kld
