/*
 * Tests of TserverConnModule: how a server address becomes the base, service and core endpoints;
 * how its settings reach the SOAP channel and the HTTP connectors it makes; how a failed core
 * service call is logged and reported; and what debug tracing writes. Each test gets a fresh
 * module that reports to a recording event log, a fake clock, and a session log in a scratch
 * folder. Loopback servers stand in for the server and the proxy. TearDown releases any connector
 * a test left in the fixture and then ends the session log.
 */
#include "transport/server_conn_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text_utils.h"
#include "common/session_log.h"
#include "platform/service_test_support.h"
#include "support/fake_clock.h"
#include "support/loopback_server.h"
#include "support/scratch_folder.h"
#include "transport/heartbeat.h"

namespace kld {
namespace {

using platform::test::EventEntry;
using platform::test::RecordingEventLog;

// The answer of PHP's SOAP server to getServerVersion.
std::string VersionAnswer(const std::string& version) {
  // The version string is placed unescaped inside the Result element of a getServerVersionResponse
  // envelope.
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
      " xmlns:ns1=\"urn:lorvaServiceLib-coreService\"><SOAP-ENV:Body><ns1:getServerVersionResponse>"
      "<Result>" + version + "</Result></ns1:getServerVersionResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return test::HttpReply("200 OK", body, "Content-Type: text/xml; charset=utf-8\r\n");
}

// A module whose trace lines go to a session log in a scratch folder.
class ServerConnModuleTest : public ::testing::Test {
 protected:
  // The log session must be open before the module traces anything, because TraceLines and
  // ExceptionBlocks read back the file named by LogFileName.
  void SetUp() override { SessionLog().BeginLogSession(clock, folder / "klduploader"); }
  void TearDown() override {
    // ReleaseHttpConnector accepts an empty pointer, as the last test checks, so this runs whether
    // or not the test made a connector.
    TserverConnModule::ReleaseHttpConnector(connector);
    EndLogSession();
  }

  // The [TCPDBG] lines written so far.
  std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    for (const std::string& line : SplitLines(test::ReadBytes(LogFileName()))) {
      // An rfind at position 0 is a prefix test, so only lines that begin with the tag are kept.
      if (line.rfind("[TCPDBG] ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  std::string Post(const std::string& url) {
    // The form carries one text field so the post has a body to count.
    TUploadForm form(clock.Now());
    form.AddTextField("dummy", "x");
    return connector->PostForm(url, form);
  }

  // The exception blocks of the session log, each as "where|class|message".
  std::vector<std::string> ExceptionBlocks() {
    std::vector<std::string> blocks;
    const std::vector<std::string> lines = SplitLines(test::ReadBytes(LogFileName()));
    for (size_t i = 0; i + 3 < lines.size(); ++i) {
      if (lines[i] != "--- EXCEPTION ---") continue;
      blocks.push_back(lines[i + 1] + "|" + lines[i + 2] + "|" + lines[i + 3]);
    }
    return blocks;
  }

  test::ScratchFolder folder;
  test::FakeClock clock{test::MakeTime(2026, 12, 8, 3, 50, 17)};
  RecordingEventLog eventLog;
  // The module sends its failure events to eventLog, which the tests compare entry by entry.
  TserverConnModule module{eventLog};
  // Set by the tests that make a connector; TearDown frees it.
  std::unique_ptr<THttpConnector> connector;
};

// A trailing slash is added only when the address lacks one, then svc.php/ is appended, and the
// channel targets that plus "core". The last case shows the address is not parsed as a URL.
TEST_F(ServerConnModuleTest, DerivesTheEndpointsFromTheServerUrl) {
  const struct {
    std::string url, base, svc;
  } cases[] = {
      {"https://SERVER", "https://SERVER/", "https://SERVER/svc.php/"},
      {"https://SERVER/", "https://SERVER/", "https://SERVER/svc.php/"},
      {"https://SERVER/app", "https://SERVER/app/", "https://SERVER/app/svc.php/"},
      {"http://SERVER:8080/app/", "http://SERVER:8080/app/", "http://SERVER:8080/app/svc.php/"},
      {"not a url", "not a url/", "not a url/svc.php/"},
  };
  for (const auto& c : cases) {
    module.SetServerURL(c.url);
    EXPECT_EQ(module.BaseURL(), c.base) << c.url;
    EXPECT_EQ(module.SvcURL(), c.svc) << c.url;
    EXPECT_EQ(module.HtChannel().TargetURL, c.svc + "core") << c.url;
  }
}

// A refused empty address clears SvcURL but leaves BaseURL and the channel target from the
// previous call.
TEST_F(ServerConnModuleTest, EmptyServerUrlIsRefused) {
  module.SetServerURL("https://SERVER/app");
  try {
    module.SetServerURL("");
    ADD_FAILURE() << "empty address accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(), "Invalid server address");
  }
  EXPECT_EQ(module.SvcURL(), "");
  EXPECT_EQ(module.BaseURL(), "https://SERVER/app/");
  EXPECT_EQ(module.HtChannel().TargetURL, "https://SERVER/app/svc.php/core");
}

// Unlike the empty address, an address with a control character leaves all three endpoints exactly
// as they were.
TEST_F(ServerConnModuleTest, ServerUrlWithAControlCharacterIsRefused) {
  module.SetServerURL("https://SERVER/app");
  const std::vector<std::string> urls = {"https://SERVER/app\r\nX-Injected: 1", "https://SERVER/a\nb",
                                         "https://SERVER/a\tb", "https://SERVER/" + std::string(1, '\0'),
                                         "https://SERVER/\x7F"};
  for (const std::string& url : urls) {
    try {
      module.SetServerURL(url);
      ADD_FAILURE() << "address accepted: " << url;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "Exception");
      EXPECT_EQ(e.Message(), "Invalid server address");
    }
    EXPECT_EQ(module.SvcURL(), "https://SERVER/app/svc.php/");
    EXPECT_EQ(module.BaseURL(), "https://SERVER/app/");
    EXPECT_EQ(module.HtChannel().TargetURL, "https://SERVER/app/svc.php/core");
  }
  // Blanks and bytes above 0x7E are taken; the requests encode them.
  module.SetServerURL("https://SERVER/kld app/\xC3\xBC");
  EXPECT_EQ(module.SvcURL(), "https://SERVER/kld app/\xC3\xBC/svc.php/");
}

// A fresh module has no address and no proxy, verifies TLS peers, and gives its channel a 30 s
// connect and 90 s read limit.
TEST_F(ServerConnModuleTest, StartsWithoutProxyAndWithVerification) {
  EXPECT_EQ(module.SvcURL(), "");
  EXPECT_EQ(module.BaseURL(), "");
  EXPECT_EQ(module.ProxyServer(), "");
  EXPECT_EQ(module.ProxyPort(), 0);
  EXPECT_FALSE(module.ProxyUseAuth());
  EXPECT_FALSE(module.Debug());
  EXPECT_TRUE(module.TlsVerify());
  EXPECT_EQ(module.TlsCAFile(), "");
  const TSoapHttpChannel& channel = module.HtChannel();
  EXPECT_EQ(channel.TargetURL, "");
  EXPECT_EQ(channel.UserAgent, "Duduvezor");
  EXPECT_TRUE(channel.KeepConnection);
  EXPECT_EQ(channel.ProxyHost, "");
  EXPECT_EQ(channel.ProxyPort, 0);
  EXPECT_FALSE(channel.ProxyBasicAuthentication);
  EXPECT_TRUE(channel.TlsVerifyPeer);
  EXPECT_EQ(channel.ConnectTimeoutMs, 30000);
  EXPECT_EQ(channel.ReadTimeoutMs, 90000);
}

TEST_F(ServerConnModuleTest, TheCoreServiceIsBoundToTheModulesMessageAndChannel) {
  const TRemoteService& binding = module.RoCoreService();
  EXPECT_EQ(binding.serviceName, "coreService");
  EXPECT_EQ(binding.message.get(), &module.SoapMsg());
  EXPECT_EQ(binding.channel.get(), &module.HtChannel());
  // The reference cast throws std::bad_cast if CoreService is not a TcoreService_Proxy, which
  // fails the test.
  const auto& proxy = dynamic_cast<const TcoreService_Proxy&>(module.CoreService());
  EXPECT_EQ(proxy.Message().get(), &module.SoapMsg());
  EXPECT_EQ(proxy.Channel().get(), &module.HtChannel());
  EXPECT_EQ(proxy.GetInterfaceName(), "coreService");
}

// Each setter writes through to the channel at once, with no separate apply step, as the later
// clearing of host and auth shows.
TEST_F(ServerConnModuleTest, SettersPassAccountProxyAndTlsToTheChannel) {
  module.SetUsername("user");
  module.SetPassword("secret");
  module.SetProxyServer("proxy.example");
  module.SetProxyPort(8080);
  module.SetProxyUser("pu");
  module.SetProxyPass("pp");
  module.SetProxyUseAuth(true);
  module.SetTlsVerify(false);
  module.SetTlsCAFile("/etc/kld/ca.pem");
  const TSoapHttpChannel& channel = module.HtChannel();
  EXPECT_EQ(channel.Username, "user");
  EXPECT_EQ(channel.Password, "secret");
  EXPECT_EQ(channel.ProxyHost, "proxy.example");
  EXPECT_EQ(channel.ProxyPort, 8080);
  EXPECT_EQ(channel.ProxyUsername, "pu");
  EXPECT_EQ(channel.ProxyPassword, "pp");
  EXPECT_TRUE(channel.ProxyBasicAuthentication);
  EXPECT_FALSE(channel.TlsVerifyPeer);
  EXPECT_EQ(channel.TlsCAFile, "/etc/kld/ca.pem");
  module.SetProxyServer("");
  module.SetProxyUseAuth(false);
  EXPECT_EQ(channel.ProxyHost, "");
  EXPECT_FALSE(channel.ProxyBasicAuthentication);
}

// The call posts to the core endpoint under the /app path, with Basic authorization built from
// "user:secret" and the channel's user agent.
TEST_F(ServerConnModuleTest, CoreServiceCallsGoToTheCoreEndpointWithTheAccount) {
  test::LoopbackServer server;
  server.EnqueueReply(VersionAnswer("7.4.1.2"));
  module.SetServerURL(server.Url("/app"));
  module.SetUsername("user");
  module.SetPassword("secret");
  EXPECT_EQ(module.CoreService().getServerVersion(), "7.4.1.2");
  const std::string head = server.LastRequest().head;
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /app/svc.php/core HTTP/1.1");
  EXPECT_NE(head.find("\r\nAuthorization: Basic " + Base64Encode("user:secret") + "\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nUser-Agent: Duduvezor\r\n"), std::string::npos);
  EXPECT_TRUE(ExceptionBlocks().empty());
  EXPECT_TRUE(eventLog.Entries().empty());
}

// A 401 is raised, not retried: the server sees one connection. One exception block and one Error
// event with zero category and id are recorded.
TEST_F(ServerConnModuleTest, AFailedCoreServiceCallIsLoggedReportedAndNotRepeated) {
  test::LoopbackServer server;
  server.EnqueueReply(test::HttpReply("401 Unauthorized", "denied"));
  module.SetServerURL(server.Url("/"));
  try {
    module.CoreService().getServerVersion();
    ADD_FAILURE() << "no failure raised";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
  }
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(ExceptionBlocks(), std::vector<std::string>{
                                   "An error ocurred in: htChannelFailure|class: EIdHTTPProtocolException|"
                                   "mesg.: HTTP/1.1 401 Unauthorized"});
  const std::vector<EventEntry> expected = {
      {"htChannelFailure: ERROR EIdHTTPProtocolException: HTTP/1.1 401 Unauthorized", platform::EventType::Error, 0,
       0}};
  EXPECT_EQ(eventLog.Entries(), expected);
}

// The scheme is compared without regard to case, and only https gives the connector an IOHandler.
// That handler takes the module's verify flag and CA file.
TEST_F(ServerConnModuleTest, SchemeDecidesWhetherTheConnectorSpeaksTls) {
  const struct {
    std::string url;
    bool tls;
  } cases[] = {{"https://SERVER", true}, {"HTTPS://SERVER", true}, {"Https://SERVER/x", true},
               {"http://SERVER", false}, {"HTTP://SERVER", false}};
  module.SetTlsVerify(false);
  module.SetTlsCAFile("/etc/kld/ca.pem");
  for (const auto& c : cases) {
    module.SetServerURL(c.url);
    connector = module.NewHttpConnector();
    // ASSERT stops this case before IOHandler() is dereferenced when it is unexpectedly null.
    ASSERT_EQ(connector->IOHandler() != nullptr, c.tls) << c.url;
    if (c.tls) {
      EXPECT_FALSE(connector->IOHandler()->VerifyPeer);
      EXPECT_EQ(connector->IOHandler()->CAFile, "/etc/kld/ca.pem");
    }
    // Released inside the loop so each case's connector is gone before the next is made.
    TserverConnModule::ReleaseHttpConnector(connector);
  }
}

// The connector copies account, proxy and limits from the module, but uses a user agent other than
// the channel's. It points to the module's cookie manager instead of holding its own.
TEST_F(ServerConnModuleTest, ConnectorCarriesAccountProxyAndCookies) {
  module.SetServerURL("http://SERVER/app");
  module.SetUsername("user");
  module.SetPassword("secret");
  module.SetProxyServer("proxy.example");
  module.SetProxyPort(8080);
  module.SetProxyUser("pu");
  module.SetProxyPass("pp");
  module.SetProxyUseAuth(true);
  connector = module.NewHttpConnector();
  EXPECT_EQ(connector->Username, "user");
  EXPECT_EQ(connector->Password, "secret");
  EXPECT_TRUE(connector->BasicAuthentication);
  EXPECT_EQ(connector->ProxyHost, "proxy.example");
  EXPECT_EQ(connector->ProxyPort, 8080);
  EXPECT_EQ(connector->ProxyUsername, "pu");
  EXPECT_EQ(connector->ProxyPassword, "pp");
  EXPECT_TRUE(connector->ProxyBasicAuthentication);
  EXPECT_EQ(connector->Cookies, &module.CookieManager());
  EXPECT_EQ(connector->UserAgent, "Mozilla/3.0 (compatible; Indy Library)");
  EXPECT_EQ(connector->ConnectTimeoutMs, 30000);
  EXPECT_EQ(connector->ReadTimeoutMs, 90000);
}

// Without a proxy host, the proxy port, account and auth flag are dropped together, and the trace
// line has no proxy part.
TEST_F(ServerConnModuleTest, ProxySettingsWithoutProxyHostAreNotApplied) {
  module.SetServerURL("http://SERVER/app");
  module.SetProxyPort(8080);
  module.SetProxyUser("pu");
  module.SetProxyPass("pp");
  module.SetProxyUseAuth(true);
  module.SetDebug(true);
  connector = module.NewHttpConnector();
  EXPECT_EQ(connector->ProxyHost, "");
  EXPECT_FALSE(connector->ProxyBasicAuthentication);
  EXPECT_EQ(TraceLines(), std::vector<std::string>{"[TCPDBG] new: http://SERVER/app/svc.php/"});
}

// The trace line has the endpoint, then "(with SSL) " with a trailing blank for https, then "
// (proxy: [user:***@host:port]" plus " with BasicAuth" when auth is on. With both parts, two
// blanks stand between them. The password "p@ss" is always shown as ***.
TEST_F(ServerConnModuleTest, TraceLineOfANewConnector) {
  const struct {
    std::string url, proxy;
    bool auth;
    std::string line;
  } cases[] = {
      {"https://SERVER/app", "", true, "[TCPDBG] new: https://SERVER/app/svc.php/ (with SSL) "},
      {"http://SERVER/app", "proxy.example", true,
       "[TCPDBG] new: http://SERVER/app/svc.php/ (proxy: [pu:***@proxy.example:8080] with BasicAuth)"},
      {"http://SERVER/app", "proxy.example", false,
       "[TCPDBG] new: http://SERVER/app/svc.php/ (proxy: [pu:***@proxy.example:8080])"},
      {"https://SERVER", "10.0.0.1", false,
       "[TCPDBG] new: https://SERVER/svc.php/ (with SSL)  (proxy: [pu:***@10.0.0.1:8080])"},
  };
  module.SetDebug(true);
  module.SetProxyPort(8080);
  module.SetProxyUser("pu");
  module.SetProxyPass("p@ss");
  for (const auto& c : cases) {
    module.SetServerURL(c.url);
    module.SetProxyServer(c.proxy);
    module.SetProxyUseAuth(c.auth);
    connector = module.NewHttpConnector();
    // Asserted first so back() is never called on an empty vector.
    ASSERT_FALSE(TraceLines().empty());
    EXPECT_EQ(TraceLines().back(), c.line);
  }
}

// The proxy refuses with 407, so the request did carry Proxy-Authorization. Still, neither the
// plain password nor its Base64 form may appear anywhere in the session log.
TEST_F(ServerConnModuleTest, TheProxyPasswordNeverReachesTheLog) {
  const std::string password = "pr0xy-s3cret";
  test::LoopbackServer proxy;
  proxy.EnqueueReply(test::HttpReply("407 Proxy Authentication Required", "who are you",
                                     "Proxy-Authenticate: Basic realm=\"p\"\r\n"));
  module.SetServerURL("http://SERVER/app");
  module.SetProxyServer("127.0.0.1");
  module.SetProxyPort(proxy.Port());
  module.SetProxyUser("pu");
  module.SetProxyPass(password);
  module.SetProxyUseAuth(true);
  module.SetDebug(true);
  {
    TheartbeatUploader uploader(&module, folder.Path(), clock);
    uploader.UploadHeartbeats();  // traces the proxy's refusal
  }
  // Exactly one request shows that the 407 is not retried with the same credentials.
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_NE(proxy.LastRequest().head.find("\r\nProxy-Authorization: Basic " + Base64Encode("pu:" + password)),
            std::string::npos);
  const std::string log = test::ReadBytes(LogFileName());
  EXPECT_NE(log.find("[TCPDBG] new: http://SERVER/app/svc.php/ (proxy: [pu:***@127.0.0.1:"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[TCPDBG] HTTPProtocolException who are you (407)"), std::string::npos) << log;
  EXPECT_EQ(log.find(password), std::string::npos) << log;
  EXPECT_EQ(log.find(Base64Encode("pu:" + password)), std::string::npos) << log;
}

// With debug on, a post traces connect, the byte counts written and read, and disconnect. WRITE
// equals the body length the server received, and READ 4 is the reply body "OK\r\n"; no blank
// stands before "bytes".
TEST_F(ServerConnModuleTest, DebugOnTracesStatusAndByteCountsOfAPost) {
  test::LoopbackServer server;
  server.EnqueueReply(test::HttpReply("200 OK", "OK\r\n"));
  module.SetServerURL(server.Url("/"));
  module.SetDebug(true);
  connector = module.NewHttpConnector();
  EXPECT_EQ(Post(module.BaseURL() + "heartbeat.php"), "OK\r\n");
  const std::vector<std::string> expected = {
      "[TCPDBG] new: " + module.SvcURL(),
      "[TCPDBG] Connecting to 127.0.0.1.",
      "[TCPDBG] Connected.",
      "[TCPDBG] Work:WRITE " + std::to_string(server.LastRequest().bodyLength) + "bytes",
      "[TCPDBG] Work:READ 4bytes",
      "[TCPDBG] Disconnecting.",
      "[TCPDBG] Disconnected.",
  };
  EXPECT_EQ(TraceLines(), expected);
  // DebugTrace adds the tag itself.
  module.DebugTrace("HTTPProtocolException oops (500)");
  EXPECT_EQ(TraceLines().back(), "[TCPDBG] HTTPProtocolException oops (500)");
}

// With debug off, DebugTrace writes nothing, and a connector keeps the debug setting it was made
// with. The loopback server has no queued reply here and answers "OK".
TEST_F(ServerConnModuleTest, DebugOffWritesNothing) {
  test::LoopbackServer server;
  module.SetServerURL(server.Url("/"));
  module.SetProxyServer("");
  connector = module.NewHttpConnector();
  module.DebugTrace("not written");
  // The connector was made before this call, so it stays untraced.
  module.SetDebug(true);  // a connector made while debugging was off stays silent
  EXPECT_EQ(Post(module.BaseURL() + "heartbeat.php"), "OK");
  EXPECT_TRUE(TraceLines().empty());
  module.SetDebug(false);
  connector = module.NewHttpConnector();
  EXPECT_TRUE(TraceLines().empty());
}

// The cookie set on the first connector's reply, with path /, is sent by a second connector to
// another path. This works only because both connectors use the module's cookie manager.
TEST_F(ServerConnModuleTest, CookiesAreSharedBetweenConnectors) {
  test::LoopbackServer server;
  // As PHP sets its session cookie: for the whole server.
  server.EnqueueReply(test::HttpReply("200 OK", "OK", "Set-Cookie: PHPSESSID=42; path=/\r\n"));
  module.SetServerURL(server.Url("/"));
  connector = module.NewHttpConnector();
  Post(module.SvcURL() + "upload/audio");
  TserverConnModule::ReleaseHttpConnector(connector);
  connector = module.NewHttpConnector();
  Post(module.BaseURL() + "heartbeat.php");
  EXPECT_NE(server.LastRequest().head.find("\r\nCookie: PHPSESSID=42\r\n"), std::string::npos);
}

// Releasing an empty pointer does nothing, and releasing a connector of either scheme resets the
// caller's pointer to null.
TEST_F(ServerConnModuleTest, ReleaseFreesTheConnectorAndClearsTheReference) {
  std::unique_ptr<THttpConnector> none;
  EXPECT_NO_THROW(TserverConnModule::ReleaseHttpConnector(none));
  EXPECT_EQ(none, nullptr);
  for (const std::string url : {"https://SERVER", "http://SERVER"}) {
    module.SetServerURL(url);
    connector = module.NewHttpConnector();
    ASSERT_NE(connector, nullptr);
    TserverConnModule::ReleaseHttpConnector(connector);
    EXPECT_EQ(connector, nullptr) << url;
  }
}

}  // namespace
}  // namespace kld
