#include "transport/server_conn_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text_utils.h"
#include "common/session_log.h"
#include "support/fake_clock.h"
#include "support/loopback_server.h"
#include "support/scratch_folder.h"

namespace kld {
namespace {

// A module whose trace lines go to a session log in a scratch folder.
class ServerConnModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { SessionLog().BeginLogSession(clock, folder / "klduploader"); }
  void TearDown() override {
    TserverConnModule::ReleaseHttpConnector(connector);
    EndLogSession();
  }

  // The [TCPDBG] lines written so far.
  std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    for (const std::string& line : SplitLines(test::ReadBytes(LogFileName()))) {
      if (line.rfind("[TCPDBG] ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  std::string Post(const std::string& url) {
    TUploadForm form(clock.Now());
    form.AddTextField("dummy", "x");
    return connector->PostForm(url, form);
  }

  test::ScratchFolder folder;
  test::FakeClock clock{test::MakeTime(2026, 12, 8, 3, 50, 17)};
  TserverConnModule module;
  std::unique_ptr<THttpConnector> connector;
};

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
    EXPECT_EQ(module.CoreTargetURL(), c.svc + "core") << c.url;
  }
}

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
}

TEST_F(ServerConnModuleTest, StartsWithoutProxyAndWithVerification) {
  EXPECT_EQ(module.SvcURL(), "");
  EXPECT_EQ(module.BaseURL(), "");
  EXPECT_EQ(module.ProxyServer(), "");
  EXPECT_EQ(module.ProxyPort(), 0);
  EXPECT_FALSE(module.ProxyUseAuth());
  EXPECT_FALSE(module.Debug());
  EXPECT_TRUE(module.TlsVerify());
  EXPECT_EQ(module.TlsCAFile(), "");
}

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
    ASSERT_EQ(connector->IOHandler() != nullptr, c.tls) << c.url;
    if (c.tls) {
      EXPECT_FALSE(connector->IOHandler()->VerifyPeer);
      EXPECT_EQ(connector->IOHandler()->CAFile, "/etc/kld/ca.pem");
    }
    TserverConnModule::ReleaseHttpConnector(connector);
  }
}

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

TEST_F(ServerConnModuleTest, TraceLineOfANewConnector) {
  const struct {
    std::string url, proxy;
    bool auth;
    std::string line;
  } cases[] = {
      {"https://SERVER/app", "", true, "[TCPDBG] new: https://SERVER/app/svc.php/ (with SSL) "},
      {"http://SERVER/app", "proxy.example", true,
       "[TCPDBG] new: http://SERVER/app/svc.php/ (proxy: [pu:p@ss@proxy.example:8080] with BasicAuth)"},
      {"http://SERVER/app", "proxy.example", false,
       "[TCPDBG] new: http://SERVER/app/svc.php/ (proxy: [pu:p@ss@proxy.example:8080])"},
      {"https://SERVER", "10.0.0.1", false,
       "[TCPDBG] new: https://SERVER/svc.php/ (with SSL)  (proxy: [pu:p@ss@10.0.0.1:8080])"},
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
    ASSERT_FALSE(TraceLines().empty());
    EXPECT_EQ(TraceLines().back(), c.line);
  }
}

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
  module.DebugTrace("HTTPProtocolException oops (500)");
  EXPECT_EQ(TraceLines().back(), "[TCPDBG] HTTPProtocolException oops (500)");
}

TEST_F(ServerConnModuleTest, DebugOffWritesNothing) {
  test::LoopbackServer server;
  module.SetServerURL(server.Url("/"));
  module.SetProxyServer("");
  connector = module.NewHttpConnector();
  module.DebugTrace("not written");
  module.SetDebug(true);  // a connector made while debugging was off stays silent
  EXPECT_EQ(Post(module.BaseURL() + "heartbeat.php"), "OK");
  EXPECT_TRUE(TraceLines().empty());
  module.SetDebug(false);
  connector = module.NewHttpConnector();
  EXPECT_TRUE(TraceLines().empty());
}

TEST_F(ServerConnModuleTest, CookiesAreSharedBetweenConnectors) {
  test::LoopbackServer server;
  server.EnqueueReply(test::HttpReply("200 OK", "OK", "Set-Cookie: PHPSESSID=42\r\n"));
  module.SetServerURL(server.Url("/"));
  connector = module.NewHttpConnector();
  Post(module.SvcURL() + "upload/audio");
  TserverConnModule::ReleaseHttpConnector(connector);
  connector = module.NewHttpConnector();
  Post(module.BaseURL() + "heartbeat.php");
  EXPECT_NE(server.LastRequest().head.find("\r\nCookie: PHPSESSID=42\r\n"), std::string::npos);
}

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
