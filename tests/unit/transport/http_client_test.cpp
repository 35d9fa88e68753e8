#include "transport/http_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text_utils.h"
#include "support/loopback_server.h"
#include "support/scratch_folder.h"

namespace kld {
namespace {

using test::Exchange;
using test::HttpReply;
using test::LoopbackServer;

TDateTime FixedTime() {
  DateTimeParts p;
  p.year = 2026;
  p.month = 12;
  p.day = 8;
  p.hour = 14;
  p.minute = 30;
  p.second = 15;
  p.millisecond = 123;
  return EncodeDateTime(p);
}

// A heartbeat-like form: h0, hc, dummy.
struct HeartbeatForm {
  TUploadForm form{FixedTime()};
  HeartbeatForm() {
    form.AddTextField("h0", "version=1.0.0.0&exe=klduploader&pcname=WS042/Clinic/WORKGROUP");
    form.AddTextField("hc", "1");
    form.AddTextField("dummy", "x");
  }
};

const std::string kHeartbeatBody =
    "----------120826143015123\r\nContent-Disposition: form-data; name=\"h0\"\r\n\r\n"
    "version=1.0.0.0&exe=klduploader&pcname=WS042/Clinic/WORKGROUP\r\n"
    "----------120826143015123\r\nContent-Disposition: form-data; name=\"hc\"\r\n\r\n1\r\n"
    "----------120826143015123\r\nContent-Disposition: form-data; name=\"dummy\"\r\n\r\nx\r\n"
    "----------120826143015123--\r\n";

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    connector.Username = "user";
    connector.Password = "secret";
    connector.Cookies = &cookies;
    connector.ReadTimeoutMs = 5000;
    connector.ConnectTimeoutMs = 5000;
  }

  std::string Post(const std::string& path = "/app/heartbeat.php") {
    HeartbeatForm hb;
    return connector.PostForm(server.Url(path), hb.form);
  }

  EIdHTTPProtocolException PostExpectingError(const std::string& reply) {
    server.EnqueueReply(reply);
    try {
      Post();
    } catch (const EIdHTTPProtocolException& e) {
      return e;
    }
    ADD_FAILURE() << "no error status raised for " << reply;
    return EIdHTTPProtocolException(0, "", "");
  }

  LoopbackServer server;
  TCookieStore cookies;
  THttpConnector connector;
};

TEST_F(HttpClientTest, SendsTheHeartbeatRequestByteForByte) {
  EXPECT_EQ(Post(), "OK");
  const std::string expected =
      "POST /app/heartbeat.php HTTP/1.0\r\n"
      "Connection: keep-alive\r\n"
      "Content-Type: multipart/form-data; boundary=--------120826143015123\r\n"
      "Content-Length: " + std::to_string(kHeartbeatBody.size()) + "\r\n"
      "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
      "Accept: text/html, */*\r\n"
      "Accept-Encoding: identity\r\n"
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
      "Authorization: Basic " + Base64Encode("user:secret") + "\r\n"
      "\r\n" + kHeartbeatBody;
  const auto request = server.LastRequest();
  EXPECT_EQ(request.Bytes(), expected);
  EXPECT_EQ(request.bodyLength, static_cast<int64_t>(kHeartbeatBody.size()));
  EXPECT_FALSE(connector.Connected());
}

TEST_F(HttpClientTest, SendsTargetWithQueryAndTheCallersUserAgent) {
  connector.UserAgent = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; KLDUploader)";
  Post("/svc.php/upload/audio?x=1");
  const std::string head = server.LastRequest().head;
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /svc.php/upload/audio?x=1 HTTP/1.0");
  EXPECT_NE(head.find("\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; KLDUploader)\r\n"),
            std::string::npos);
}

TEST_F(HttpClientTest, AuthorizationIsSentAlsoWithoutUserName) {
  connector.Username = "";
  connector.Password = "";
  Post();
  EXPECT_NE(server.LastRequest().head.find("\r\nAuthorization: Basic Og==\r\n"), std::string::npos);
}

TEST_F(HttpClientTest, ThroughAProxyPlainRequestsUseTheAbsoluteUrl) {
  const struct {
    bool auth;
    std::string url;
    std::string target, host;
  } cases[] = {
      {false, "http://server.example/app/heartbeat.php", "http://server.example/app/heartbeat.php", "server.example"},
      {true, "http://server.example:8080/app/svc.php/upload/audio?a=b#frag",
       "http://server.example:8080/app/svc.php/upload/audio?a=b", "server.example:8080"},
      {true, "http://Server.Example:80", "http://Server.Example:80", "Server.Example"},
  };
  for (const auto& c : cases) {
    connector.ProxyHost = "127.0.0.1";
    connector.ProxyPort = server.Port();
    connector.ProxyUsername = "pu";
    connector.ProxyPassword = "pp";
    connector.ProxyBasicAuthentication = c.auth;
    HeartbeatForm hb;
    EXPECT_EQ(connector.PostForm(c.url, hb.form), "OK");
    const std::string expected =
        "POST " + c.target + " HTTP/1.0\r\n"
        "Content-Type: multipart/form-data; boundary=--------120826143015123\r\n"
        "Content-Length: " + std::to_string(kHeartbeatBody.size()) + "\r\n"
        "Proxy-Connection: keep-alive\r\n"
        "Host: " + c.host + "\r\n"
        "Accept: text/html, */*\r\n"
        "Accept-Encoding: identity\r\n"
        "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
        "Authorization: Basic " + Base64Encode("user:secret") + "\r\n" +
        (c.auth ? "Proxy-Authorization: Basic " + Base64Encode("pu:pp") + "\r\n" : "") + "\r\n";
    EXPECT_EQ(server.LastRequest().head, expected) << c.url;
  }
}

TEST_F(HttpClientTest, ReadsBodiesByLengthChunksOrClose) {
  const struct {
    std::string reply, body;
  } cases[] = {
      {HttpReply("200 OK", "OK\r\njob=17\r\n"), "OK\r\njob=17\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOKtrailing", "OK"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nOK\r\n", "OK\r\n"},  // closed early: no error
      {"HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nuntil the end\r\nof the stream", "until the end\r\nof the stream"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nOK\r\n\r\n6;ext=1\r\nsecond\r\n0\r\nX-Trailer: 1\r\n\r\n",
       "OK\r\nsecond"},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n2\r\nOK\r\n0\r\n\r\n", "OK"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX: y\r\n\r\n" + HttpReply("200 OK", "after continue"),
       "after continue"},
      {"HTTP/1.1 204 No Content\r\n\r\nignored", ""},
      {"HTTP/1.1 201 Created\nContent-Length: 3\n\nnew", "new"},
      {HttpReply("200 OK", "") , ""},
  };
  for (const auto& c : cases) {
    server.EnqueueReply(c.reply);
    EXPECT_EQ(Post(), c.body) << c.reply;
  }
}

TEST_F(HttpClientTest, ErrorStatusesAndRedirectionsAreRaisedWithCodeStatusLineAndBody) {
  const struct {
    std::string reply;
    int code;
    std::string statusLine, body;
  } cases[] = {
      {HttpReply("500 Internal Server Error", "oops"), 500, "HTTP/1.1 500 Internal Server Error", "oops"},
      {HttpReply("302 Found", "moved", "Location: http://elsewhere/\r\n"), 302, "HTTP/1.1 302 Found", "moved"},
      {HttpReply("200 OK", "OK", "Location: /next\r\n"), 200, "HTTP/1.1 200 OK", "OK"},
      {HttpReply("201 Created", "", "location: /x\r\n"), 201, "HTTP/1.1 201 Created", ""},
      {HttpReply("404 Not Found", "no such script"), 404, "HTTP/1.1 404 Not Found", "no such script"},
      {HttpReply("407 Proxy Authentication Required", "who?"), 407, "HTTP/1.1 407 Proxy Authentication Required", "who?"},
      {"HTTP/1.0 503 Service Unavailable\r\n\r\nbusy until close", 503, "HTTP/1.0 503 Service Unavailable",
       "busy until close"},
      {"HTTP/1.1 502 Bad Gateway\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nbad\r\n0\r\n\r\n", 502,
       "HTTP/1.1 502 Bad Gateway", "bad"},
  };
  for (const auto& c : cases) {
    const auto e = PostExpectingError(c.reply);
    EXPECT_EQ(e.ErrorCode(), c.code) << c.reply;
    EXPECT_EQ(e.Message(), c.statusLine);
    EXPECT_EQ(e.ErrorMessage(), c.body);
    EXPECT_STREQ(e.ClassName(), "EIdHTTPProtocolException");
    EXPECT_FALSE(e.IsTunnelRefusal());
  }
  const auto e = PostExpectingError(HttpReply("403 Forbidden", "", "Server: gate/2\r\nX-Reason: Basic\r\n"));
  const THeaderList expected = {{"Content-Length", "0"}, {"Server", "gate/2"}, {"X-Reason", "Basic"}};
  EXPECT_EQ(e.Headers(), expected);
}

TEST_F(HttpClientTest, UnauthorizedAnswerDependsOnTheAccount) {
  const struct {
    std::string user, password;
    bool returned;
  } cases[] = {
      {"user", "secret", true}, {"user", " x ", true}, {"user", "", false},
      {"user", "   ", false},   {"", "secret", false},  {"", "", false},
  };
  for (const auto& c : cases) {
    connector.Username = c.user;
    connector.Password = c.password;
    const std::string reply = HttpReply("401 Unauthorized", "<html>login</html>", "WWW-Authenticate: Basic realm=\"r\"\r\n");
    if (c.returned) {
      server.EnqueueReply(reply);
      EXPECT_EQ(Post(), "<html>login</html>") << "[" << c.user << "][" << c.password << "]";
    } else {
      const auto e = PostExpectingError(reply);
      EXPECT_EQ(e.ErrorCode(), 401) << "[" << c.user << "][" << c.password << "]";
      EXPECT_EQ(e.ErrorMessage(), "<html>login</html>");
    }
  }
  EXPECT_EQ(server.Requests().size(), std::size(cases));  // never repeated
}

TEST_F(HttpClientTest, CookiesAreStoredAndSentBackToTheHost) {
  server.EnqueueReply(HttpReply("200 OK", "OK", "Set-Cookie: sid=abc; Path=/; HttpOnly\r\nset-cookie2: lang=en\r\n"));
  Post();
  EXPECT_EQ(server.LastRequest().head.find("Cookie:"), std::string::npos);
  server.EnqueueReply(HttpReply("500 Internal Server Error", "", "SET-COOKIE: sid=def\r\n"));
  EXPECT_THROW(Post(), EIdHTTPProtocolException);
  EXPECT_NE(server.LastRequest().head.find("\r\nCookie: sid=abc; lang=en\r\n\r\n"), std::string::npos);
  Post();
  EXPECT_NE(server.LastRequest().head.find("\r\nCookie: sid=def; lang=en\r\n\r\n"), std::string::npos);
  EXPECT_EQ(cookies.CookieHeaderFor("127.0.0.1"), "sid=def; lang=en");
}

TEST_F(HttpClientTest, CloseBeforeTheAnswerKeepsTheBytesThatCame) {
  const struct {
    std::string reply, pending;
  } cases[] = {
      {"", ""},
      {"OK\r\n", "OK\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Ty", "HTTP/1.1 200 OK\r\nContent-Ty"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200", "HTTP/1.1 200"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nOK\r\n\r\n10\r\npart", "OK\r\npart"},
  };
  for (const auto& c : cases) {
    server.EnqueueReply(c.reply);
    try {
      Post();
      ADD_FAILURE() << "no error for " << c.reply;
    } catch (const EIdConnClosedGracefully& e) {
      EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
      EXPECT_EQ(connector.PendingBytes(), c.pending);
    }
    EXPECT_FALSE(connector.Connected());
  }
  Post();
  EXPECT_EQ(connector.PendingBytes(), "");
}

TEST_F(HttpClientTest, SilentServerRunsIntoTheReadTimeLimit) {
  server.Enqueue({Exchange::Mode::Silent, ""});
  connector.ReadTimeoutMs = 200;
  EXPECT_THROW(Post(), EIdReadTimeout);
  EXPECT_FALSE(connector.Connected());
  EXPECT_EQ(server.LastRequest().bodyLength, static_cast<int64_t>(kHeartbeatBody.size()));
}

TEST_F(HttpClientTest, RefusedConnectionRaisesSocketError) {
  HeartbeatForm hb;
  try {
    connector.PostForm("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/", hb.form);
    ADD_FAILURE() << "connected to a closed port";
  } catch (const EIdSocketError& e) {
    EXPECT_NE(e.Message().find("refused"), std::string::npos) << e.Message();
  }
}

TEST_F(HttpClientTest, UrlsThatAreNotHttpAreRefused) {
  HeartbeatForm hb;
  EXPECT_THROW(connector.PostForm("ftp://127.0.0.1/x", hb.form), Exception);
  EXPECT_THROW(connector.PostForm("127.0.0.1/x", hb.form), Exception);
  EXPECT_THROW(connector.PostForm("https://127.0.0.1:" + std::to_string(server.Port()) + "/", hb.form), EIdTLSError);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpClientTest, ReportsStatusTextsAndRunningByteCounts) {
  std::vector<std::string> statuses;
  std::vector<std::pair<bool, int64_t>> work;
  connector.OnStatus = [&](const std::string& text) { statuses.push_back(text); };
  connector.OnWork = [&](bool write, int64_t total) { work.emplace_back(write, total); };
  server.EnqueueReply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nOK\r\n0\r\n\r\n");
  Post();
  const std::vector<std::string> expected = {"Connecting to 127.0.0.1.", "Connected.", "Chunk Started",
                                             "Disconnecting.", "Disconnected."};
  EXPECT_EQ(statuses, expected);
  ASSERT_FALSE(work.empty());
  EXPECT_EQ(work.front(), std::make_pair(true, static_cast<int64_t>(kHeartbeatBody.size())));
  EXPECT_EQ(work.back(), std::make_pair(false, int64_t{2}));
}

TEST_F(HttpClientTest, NamedHostIsResolvedFirst) {
  std::vector<std::string> statuses;
  connector.OnStatus = [&](const std::string& text) { statuses.push_back(text); };
  HeartbeatForm hb;
  EXPECT_EQ(connector.PostForm("http://localhost:" + std::to_string(server.Port()) + "/", hb.form), "OK");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), "Resolving hostname localhost.");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Connecting to 127.0.0.1."), statuses.end());
  EXPECT_NE(server.LastRequest().head.find("\r\nHost: localhost:" + std::to_string(server.Port()) + "\r\n"),
            std::string::npos);
}

TEST_F(HttpClientTest, ProxyRefusingTheTunnelRaisesItsStatus) {
  connector.SetIOHandler(std::make_unique<TTlsHandler>());
  connector.ProxyHost = "127.0.0.1";
  connector.ProxyPort = server.Port();
  connector.ProxyUsername = "pu";
  connector.ProxyPassword = "wrong";
  connector.ProxyBasicAuthentication = true;
  server.EnqueueReply(HttpReply("407 Proxy Authentication Required", "denied"));
  HeartbeatForm hb;
  try {
    connector.PostForm("https://server.example/app/heartbeat.php", hb.form);
    ADD_FAILURE() << "tunnel opened";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 407);
    EXPECT_EQ(e.ErrorMessage(), "denied");
    EXPECT_TRUE(e.IsTunnelRefusal());
  }
  EXPECT_EQ(server.LastRequest().head,
            "CONNECT server.example:443 HTTP/1.0\r\n"
            "Host: server.example:443\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Proxy-Authorization: Basic " + Base64Encode("pu:wrong") + "\r\n\r\n");
}

TEST_F(HttpClientTest, ProxyClosingDuringTheTunnelAnswerKeepsTheBytesAndClosesWithStatus) {
  std::vector<std::string> statuses;
  connector.OnStatus = [&](const std::string& text) { statuses.push_back(text); };
  connector.SetIOHandler(std::make_unique<TTlsHandler>());
  connector.ProxyHost = "127.0.0.1";
  connector.ProxyPort = server.Port();
  server.EnqueueReply("HTTP/1.0 200 Conn");
  HeartbeatForm hb;
  EXPECT_THROW(connector.PostForm("https://server.example/app/heartbeat.php", hb.form), EIdConnClosedGracefully);
  EXPECT_EQ(connector.PendingBytes(), "HTTP/1.0 200 Conn");
  const std::vector<std::string> expected = {"Connecting to 127.0.0.1.", "Connected.", "Disconnecting.",
                                             "Disconnected."};
  EXPECT_EQ(statuses, expected);
  EXPECT_FALSE(connector.Connected());
}

}  // namespace
}  // namespace kld
