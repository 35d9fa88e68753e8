// The core service proxy and its HTTP channel against the reference server's
// core service, which PHP's own SOAP extension answers: a SOAP server that
// none of us wrote reads our requests, and we read its answers and faults,
// directly, over TLS (stunnel4) and through an HTTP proxy (tinyproxy).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "coresvc/core_service.h"
#include "support/scratch_folder.h"
#include "transport/http_client.h"
#include "transport/php_refserver.h"
#include "transport/proxy_peer.h"
#include "transport/soap_http_channel.h"
#include "transport/tls_peer.h"

namespace kld {
namespace {

// Given to the server as a NAME=value setting and expected back from getServerVersion, so a match
// shows the answer came from the server.
const char kVersion[] = "7.4.1.2 (reference)";

// Each test gets its own scratch folder, where the reference server writes a JSON record per
// request and what testUpload received. The service is created on the shared message and channel,
// so a test changes the channel's properties between calls and the next call uses them.
class CoreServiceRefserverTest : public ::testing::Test {
 protected:
  // The ASSERTs end SetUp, and the test with it, when php lacks SOAP or the server does not start;
  // the server log is printed to show why.
  void SetUp() override {
    ASSERT_TRUE(test::PhpHasSoap()) << "php has no SOAP extension; scripts/install-deps installs php-soap";
    server = std::make_unique<test::PhpRefServer>(data.Path(), std::string("REFSERVER_CORE_VERSION=") + kVersion);
    ASSERT_TRUE(server->Ready()) << server->Log();
    channel->TargetURL = server->Url("/app/svc.php/") + "core";
    channel->Username = "user";
    channel->Password = "secret";
    // Limits each wait for the server's answer to ten seconds, so a server that never answers
    // fails the call instead of hanging the test.
    channel->ReadTimeoutMs = 10000;
  }

  // The request record of the reference server, as JSON text.
  std::string Record(int seq) const { return test::ReadBytes(data / ("requests/" + SeqName(seq) + ".json")); }
  // What testUpload of request seq received.
  std::string Stored(int seq, const std::string& part) const {
    // Reads core/<seq>-<part> from the scratch folder, where seq counts the server's requests from
    // 1 in each test.
    return test::ReadBytes(data / ("core/" + SeqName(seq) + "-" + part));
  }
  static std::string SeqName(int seq) {
    char name[16];
    // "%06d" zero-pads to six digits, so seq 2 becomes "000002" and Record(2) reads
    // requests/000002.json; 16 bytes hold any int with its sign and the terminating NUL.
    std::snprintf(name, sizeof name, "%06d", seq);
    return name;
  }

  // Declared before server, because SetUp hands data.Path() to the server; message and channel
  // come before service because its initializer uses both.
  test::ScratchFolder data{"kld-core-refserver"};
  std::unique_ptr<test::PhpRefServer> server;
  std::shared_ptr<TSoapMessage> message = std::make_shared<TSoapMessage>();
  std::shared_ptr<TSoapHttpChannel> channel = std::make_shared<TSoapHttpChannel>();
  std::shared_ptr<IcoreService> service = CocoreService::Create(message, channel);
};

// The calls run in order, so getServerVersion, testUpload and runQuery are server requests 1, 2
// and 3; Stored(2, ...) and the record loop rely on that numbering.
TEST_F(CoreServiceRefserverTest, TheThreeOperationsRoundTrip) {
  EXPECT_EQ(service->getServerVersion(), kVersion);

  std::string bytes;
  // 1200 rounds of 256 bytes make 307200 bytes, each round starting the byte cycle one higher, so
  // a lost, repeated or misplaced block changes the stored file.
  for (int round = 0; round < 1200; ++round) {
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>((i + round) & 0xFF);
  }
  // XML special characters, CR LF, a tab, multibyte UTF-8 and a trailing space must arrive byte
  // for byte.
  const std::string testparam = "t<1> & \"two\"\r\nline\t\xC3\xA9\xE2\x82\xAC ";
  service->testUpload(testparam, TROBinaryMemoryStream(bytes));
  EXPECT_EQ(Stored(2, "xStream.bin"), bytes);
  EXPECT_EQ(Stored(2, "testparam.txt"), testparam);

  const std::string queryID = "q<&>'\"";
  // runQuery answers with queryID, "|" and params; the "]]>" and the lone CR must survive the trip
  // both ways.
  const std::string params = "a=1\r\nb=\t2\rc=\xF0\x9F\x8E\x99]]>  ";
  EXPECT_EQ(service->runQuery(queryID, params), queryID + "|" + params);

  // One client identifier and the operation's SOAPAction in every request.
  const char* operations[] = {"getServerVersion", "testUpload", "runQuery"};
  for (int seq = 1; seq <= 3; ++seq) {
    const std::string record = Record(seq);
    // The record stores the SOAPAction header value including its double quotes, hence the escaped
    // \" around the operation URN.
    EXPECT_NE(record.find("\"client_id\": \"" + message->ClientID() + "\""), std::string::npos) << record;
    EXPECT_NE(record.find(std::string("\"soap_action\": \"\\\"urn:lorvaServiceLib-coreService#") +
                          operations[seq - 1] + "\\\"\""),
              std::string::npos)
        << record;
  }
  // After the three calls the channel is no longer connected.
  EXPECT_FALSE(channel->Connected());  // PHP's server closes every connection
}

TEST_F(CoreServiceRefserverTest, EmptyTextAndStreamArriveEmpty) {
  service->testUpload("", TROBinaryMemoryStream());
  EXPECT_EQ(Stored(1, "xStream.bin"), "");
  EXPECT_EQ(Stored(1, "testparam.txt"), "");
  // An empty query and empty params come back as the separator alone.
  EXPECT_EQ(service->runQuery("", ""), "|");
}

TEST_F(CoreServiceRefserverTest, FaultsOfTheServerAreRaised) {
  // Script queues three answers for the core endpoint, which the next three calls receive in order
  // whatever operation they invoke.
  server->Script(
      "{\"endpoint\": \"core\", \"fault\": {\"class\": \"EAudioUploadError\", \"string\": \"quota <exceeded> & more\"}},"
      "{\"endpoint\": \"core\", \"fault\": {\"string\": \"boom\", \"detail\": \"why\"}},"
      "{\"endpoint\": \"core\", \"fault\": {\"class\": \"EDatabaseError\", \"string\": \"table locked\"}}");
  try {
    service->runQuery("a", "b");
    ADD_FAILURE() << "no fault raised";
  } catch (const EAudioUploadError& e) {
    EXPECT_EQ(e.Message(), "quota <exceeded> & more");
  }
  try {
    service->testUpload("x", TROBinaryMemoryStream("y"));
    ADD_FAILURE() << "no fault raised";
  } catch (const ESoapServerFault& e) {
    // A fault without a class names its faultcode in the message and keeps its detail text.
    EXPECT_EQ(e.Message(), "An exception of type SOAP-ENV:Server was raised on the server: boom");
    EXPECT_EQ(e.Fault().detailText, "why");
  }
  try {
    service->getServerVersion();
    ADD_FAILURE() << "no fault raised";
  } catch (const ESoapServerFault& e) {
    // A fault with the class EDatabaseError is caught here as ESoapServerFault, with the class in
    // the message and in detailClass.
    EXPECT_EQ(e.Message(), "An exception of type EDatabaseError was raised on the server: table locked");
    EXPECT_EQ(e.Fault().detailClass, "EDatabaseError");
  }
  // Once the script is used up, the server answers normally again.
  EXPECT_EQ(service->getServerVersion(), kVersion);
}

TEST_F(CoreServiceRefserverTest, AnswersThatAreNoSoapAreErrorsOfTheCall) {
  // Plain text with status 200, an HTML error page with status 500, and an empty body declared as
  // text/xml.
  server->Script(
      "{\"endpoint\": \"core\", \"body\": \"OK\\r\\nJOB 1\\r\\n\"},"
      "{\"endpoint\": \"core\", \"status\": 500, \"body\": \"<h1>Internal error</h1>\"},"
      "{\"endpoint\": \"core\", \"headers\": [[\"Content-Type\", \"text/xml\"]], \"body\": \"\"}");
  try {
    service->getServerVersion();
    ADD_FAILURE() << "text accepted";
  } catch (const ESoapMessageError& e) {
    // rfind with position 0 checks only that the message begins with this text.
    EXPECT_EQ(e.Message().rfind("The server's answer is not XML: ", 0), 0u) << e.Message();
  }
  try {
    service->getServerVersion();
    ADD_FAILURE() << "error page accepted";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 500);
    EXPECT_EQ(e.ErrorMessage(), "<h1>Internal error</h1>");
  }
  try {
    service->runQuery("a", "b");
    ADD_FAILURE() << "empty answer accepted";
  } catch (const ESoapMessageError& e) {
    EXPECT_EQ(e.Message(), "The server's answer is empty");
  }
}

// stunnel4 in front of the reference server, and tinyproxy (with basic
// authentication) allowing tunnels to stunnel's port.
class CoreServiceRoutesTest : public CoreServiceRefserverTest {
 protected:
  void SetUp() override {
    // A failed ASSERT in the base SetUp returns only from that function, so HasFatalFailure stops
    // this one before it uses the server.
    CoreServiceRefserverTest::SetUp();
    if (HasFatalFailure()) return;
    if (!test::HaveTlsTools() || !test::HaveProxyTool())
      GTEST_SKIP() << "stunnel4, openssl or tinyproxy is not installed; scripts/install-deps installs them";
    // The certificate names the loopback IP as a subject alternative name, so it verifies once the
    // channel trusts it through TlsCAFile.
    cert = test::MakeSelfSignedCert(data.Path(), "server", "127.0.0.1", "IP:127.0.0.1");
    tls = std::make_unique<test::StunnelPeer>(data.Path(), cert, server->Port());
    ASSERT_TRUE(tls->Ready()) << tls->Log();
    // The proxy requires the pu/proxypass credentials and allows tunnels only to the TLS peer's
    // port, which forwards to the reference server.
    proxy = std::make_unique<test::TinyproxyPeer>(data.Path(), "pu", "proxypass", std::vector<int>{tls->Port()});
    ASSERT_TRUE(proxy->Ready()) << proxy->Log();
  }

  std::string TlsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tls->Port()) + path;
  }

  test::SelfSignedCert cert;
  std::unique_ptr<test::StunnelPeer> tls;
  std::unique_ptr<test::TinyproxyPeer> proxy;
};

// How many times part occurs in text.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Each route makes three calls, so testUpload is request 2, 5 or 8 and runQuery 3, 6 or 9: seq +=
// 2 skips getServerVersion, ++seq reaches runQuery.
TEST_F(CoreServiceRoutesTest, TheThreeOperationsAlongEveryRoute) {
  const struct {
    std::string name;
    bool https, viaProxy;
  } routes[] = {{"https", true, false}, {"plain through the proxy", false, true},
                {"https through the proxy's tunnel", true, true}};
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
  int seq = 0;
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    channel->TargetURL = route.https ? TlsUrl("/app/svc.php/core") : server->Url("/app/svc.php/core");
    channel->TlsCAFile = cert.certFile;
    // ProxyPort is set on every route, but the direct https route leaves ProxyHost empty; the
    // proxy log counts below confirm it carried only the other two routes.
    channel->ProxyHost = route.viaProxy ? "127.0.0.1" : "";
    channel->ProxyPort = proxy->Port();
    channel->ProxyUsername = "pu";
    channel->ProxyPassword = "proxypass";
    channel->ProxyBasicAuthentication = route.viaProxy;
    EXPECT_EQ(service->getServerVersion(), kVersion);
    service->testUpload(route.name, TROBinaryMemoryStream(bytes));
    seq += 2;
    EXPECT_EQ(Stored(seq, "xStream.bin"), bytes);
    EXPECT_EQ(Stored(seq, "testparam.txt"), route.name);
    EXPECT_EQ(service->runQuery("route", route.name), "route|" + route.name);
    ++seq;
    EXPECT_NE(Record(seq).find("\"operation\": \"runQuery\""), std::string::npos);
  }
  // The proxy carried the plain calls and one tunnel per call (PHP's server
  // closes every connection), and nothing else.
  const std::string log = proxy->Log();
  // Six requests are expected: three plain POSTs in absolute-URL form and three CONNECT tunnels,
  // one per call because each connection is closed after its answer.
  EXPECT_EQ(Occurrences(log, "Request (file descriptor"), 6u) << log;
  EXPECT_EQ(Occurrences(log, "POST " + server->Url("/app/svc.php/core") + " HTTP/1.1"), 3u) << log;
  EXPECT_EQ(Occurrences(log, "CONNECT 127.0.0.1:" + std::to_string(tls->Port()) + " HTTP/1.0"), 3u) << log;
}

TEST_F(CoreServiceRoutesTest, RefusalsOfTheProxyAndOfTheCertificateReachTheCaller) {
  channel->TargetURL = TlsUrl("/app/svc.php/core");
  // Before TlsCAFile is set, the self-signed certificate is refused with EIdTLSError.
  EXPECT_THROW(service->getServerVersion(), EIdTLSError);  // self-signed, not trusted
  channel->TlsCAFile = cert.certFile;
  channel->ProxyHost = "127.0.0.1";
  channel->ProxyPort = proxy->Port();
  channel->ProxyUsername = "pu";
  channel->ProxyPassword = "wrong";
  channel->ProxyBasicAuthentication = true;
  try {
    service->runQuery("a", "b");
    ADD_FAILURE() << "the tunnel opened";
  } catch (const EIdHTTPProtocolException& e) {
    // A refused CONNECT is reported with the proxy's status and marked as a tunnel refusal.
    EXPECT_EQ(e.ErrorCode(), 401);  // tinyproxy's answer to a wrong password
    EXPECT_TRUE(e.IsTunnelRefusal());
  }
  channel->TargetURL = server->Url("/app/svc.php/core");
  channel->ProxyBasicAuthentication = false;
  try {
    service->testUpload("x", TROBinaryMemoryStream("y"));
    ADD_FAILURE() << "the proxy let the call through";
  } catch (const EIdHTTPProtocolException& e) {
    // Without basic authentication the proxy answers the POST itself with 407, which is not a
    // tunnel refusal.
    EXPECT_EQ(e.ErrorCode(), 407);
    EXPECT_FALSE(e.IsTunnelRefusal());
  }
  // The server must hold no first request record, so none of the three calls got past the TLS
  // check or the proxy.
  EXPECT_EQ(Record(1), "") << "no call reached the server";
}

}  // namespace
}  // namespace kld
