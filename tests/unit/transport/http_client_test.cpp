/*
 * Tests THttpConnector::PostForm against a loopback server that records each request and plays
 * back queued answers, answering OK when none is queued. They pin the exact request bytes with and
 * without a proxy, how bodies are read by length, chunks or close, how non-success answers become
 * EIdHTTPProtocolException carrying code, status line, body and headers, and how resets, closes,
 * time limits and stops end a post. The fixture fixes credentials, a cookie store and five-second
 * limits. A form built on FixedTime always yields the same bytes, kHeartbeatBody, so the expected
 * requests can be compared byte for byte.
 */
#include "transport/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/text_utils.h"
#include "support/loopback_server.h"
#include "support/scratch_folder.h"
#include "support/stop_when.h"
#include "support/unanswered_listener.h"

namespace kld {
namespace {

using test::Exchange;
using test::HttpReply;
using test::LoopbackServer;

// Every form made with this time gets the same multipart boundary, which is what lets
// kHeartbeatBody and the expected Content-Type match exactly.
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
  // Fields go into the body in the order added, h0, hc and then dummy, which is the order
  // kHeartbeatBody lists them in.
  TUploadForm form{FixedTime()};
  HeartbeatForm() {
    form.AddTextField("h0", "version=1.0.0.0&exe=klduploader&pcname=WS042/Clinic/WORKGROUP");
    form.AddTextField("hc", "1");
    form.AddTextField("dummy", "x");
  }
};

// Each delimiter is two dashes plus the boundary from the Content-Type header, so ten dashes here
// against eight there. The last delimiter adds "--", and each part is its disposition line, a
// blank line, the value and a CRLF.
const std::string kHeartbeatBody =
    "----------120826143015123\r\nContent-Disposition: form-data; name=\"h0\"\r\n\r\n"
    "version=1.0.0.0&exe=klduploader&pcname=WS042/Clinic/WORKGROUP\r\n"
    "----------120826143015123\r\nContent-Disposition: form-data; name=\"hc\"\r\n\r\n1\r\n"
    "----------120826143015123\r\nContent-Disposition: form-data; name=\"dummy\"\r\n\r\nx\r\n"
    "----------120826143015123--\r\n";

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    // With these set, every request carries Basic authorization for user:secret.
    connector.Username = "user";
    connector.Password = "secret";
    // The connector keeps only a pointer; cookies is declared before connector so it outlives it.
    connector.Cookies = &cookies;
    connector.ReadTimeoutMs = 5000;
    connector.ConnectTimeoutMs = 5000;
  }

  // A new form per call; the return value is the body of a success answer, and other answers
  // raise.
  std::string Post(const std::string& path = "/app/heartbeat.php") {
    HeartbeatForm hb;
    return connector.PostForm(server.Url(path), hb.form);
  }

  // The reply is queued before the post, so the post takes it rather than the default OK.
  EIdHTTPProtocolException PostExpectingError(const std::string& reply) {
    server.EnqueueReply(reply);
    try {
      Post();
    } catch (const EIdHTTPProtocolException& e) {
      return e;
    }
    ADD_FAILURE() << "no error status raised for " << reply;
    // A placeholder with code 0 so the caller's checks still run and fail visibly rather than
    // crash.
    return EIdHTTPProtocolException(0, "", "");
  }

  LoopbackServer server;
  TCookieStore cookies;
  THttpConnector connector;
};

// Nothing is queued, so the server's default answer gives the body "OK". The header order is part
// of what is compared.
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
  // The connection is not kept after the post, despite the keep-alive header it sent.
  EXPECT_FALSE(connector.Connected());
}

// Blanks become %20 and each byte of a multibyte character is escaped on its own (C3 BC to
// %C3%BC). An existing %20 is left as is rather than doubled to %2520, and the query passes
// unchanged.
TEST_F(HttpClientTest, SendsTargetWithQueryAndTheCallersUserAgent) {
  connector.UserAgent = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; KLDUploader)";
  const struct {
    std::string path, target;
  } cases[] = {
      {"/svc.php/upload/audio?x=1", "/svc.php/upload/audio?x=1"},
      // Blanks and bytes above 0x7E would break the request line.
      {"/kld app/\xC3\xBC/svc.php/upload/audio?who=a b", "/kld%20app/%C3%BC/svc.php/upload/audio?who=a%20b"},
      {"/kld%20app/heartbeat.php", "/kld%20app/heartbeat.php"},
  };
  for (const auto& c : cases) {
    Post(c.path);
    const std::string head = server.LastRequest().head;
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST " + c.target + " HTTP/1.0");
    EXPECT_NE(head.find("\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; KLDUploader)\r\n"),
              std::string::npos);
  }
}

TEST_F(HttpClientTest, AuthorizationIsSentAlsoWithoutUserName) {
  // Basic authorization of the empty account is the Base64 of ":", which is Og==, so it is still
  // sent.
  connector.Username = "";
  connector.Password = "";
  Post();
  EXPECT_NE(server.LastRequest().head.find("\r\nAuthorization: Basic Og==\r\n"), std::string::npos);
}

// The loopback server stands in as the proxy. The target is the absolute URL without its fragment,
// Host drops port 80 but keeps 8080 and the name's case, and Proxy-Connection replaces Connection
// further down the head.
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
      {false, "http://server.example/kld app/heartbeat.php", "http://server.example/kld%20app/heartbeat.php",
       "server.example"},
  };
  for (const auto& c : cases) {
    connector.ProxyHost = "127.0.0.1";
    connector.ProxyPort = server.Port();
    // The proxy account is set in every case, yet Proxy-Authorization is sent only when
    // ProxyBasicAuthentication is on.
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

// Content-Length cuts off extra bytes and a shorter body is accepted, while HTTP/1.0 without a
// length reads to the close. Chunk extensions and trailers are dropped, and Transfer-Encoding
// matches in any case. 100 Continue answers are skipped however many there are, 204 has no body,
// and bare LF line ends are read.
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

// Any status outside success raises, and so does a success answer that carries Location, whatever
// the header's case: 302 is not followed. Close-delimited and chunked error bodies are read whole
// before raising. Without a proxy, no error counts as a tunnel refusal.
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
  // The exception carries the answer's headers in arrival order, Content-Length from HttpReply
  // first here.
  const auto e = PostExpectingError(HttpReply("403 Forbidden", "", "Server: gate/2\r\nX-Reason: Basic\r\n"));
  const THeaderList expected = {{"Content-Length", "0"}, {"Server", "gate/2"}, {"X-Reason", "Basic"}};
  EXPECT_EQ(e.Headers(), expected);
}

// A proxy that wants credentials (tinyproxy does this) or a server that
// refuses a request from its head answers at once and closes without reading
// the body, so that sending the rest of a large upload fails with a reset.
// The refusal has arrived by then and is raised as what it is; an early
// success answer, or none, leaves the failed send (the body never arrived).
TEST_F(HttpClientTest, AnswerBeforeTheBodyWasReadRaisesItsErrorStatus) {
  test::ScratchFolder folder;
  const std::string path = folder / "large.wav";
  std::ofstream(path).close();
  // A zero-filled file of 64 MiB (64 << 20 bytes).
  std::filesystem::resize_file(path, int64_t{64} << 20);  // more than any socket buffer holds
  const struct {
    std::string reply;
    // Codes above 0 are the refusals that had fully arrived before the send failed. Neither a
    // success answer nor silence counts as the server's answer, so both leave the socket error.
    int code;  // 0: the send's own failure
  } cases[] = {
      {HttpReply("407 Proxy Authentication Required", "who?"), 407},
      {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\nwho? (until the reset)", 407},
      {"HTTP/1.0 413 Request Entity Too Large\r\n\r\ntoo large", 413},
      {HttpReply("401 Unauthorized", "login"), 401},
      {HttpReply("200 OK", "OK"), 0},
      {"", 0},
  };
  connector.Password = "";
  for (const auto& c : cases) {
    // AnswerFromHead: the server answers after reading only the request head and then closes.
    server.Enqueue({Exchange::Mode::AnswerFromHead, c.reply});
    TUploadForm form(FixedTime());
    form.AddFileField("file", path, "application/octet-stream");
    try {
      connector.PostForm(server.Url("/svc.php/upload/audio"), form);
      ADD_FAILURE() << "the post succeeded for " << c.reply;
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.reply;
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(0, c.code) << c.reply << ": " << e.Message();
    }
    // Each failure drops the connection rather than leaving it half used.
    EXPECT_FALSE(connector.Connected());
  }
  EXPECT_EQ(Post(), "OK");  // the next post goes through as usual
}

// tinyproxy answers a request without credentials from its head and closes
// with the body unread, which resets the connection: an error status whose
// body is cut short by a reset, a close or the read time limit is raised
// with what came of the body.
TEST_F(HttpClientTest, ErrorStatusCutShortKeepsItsStatusAndTheBodyThatCame) {
  // The cases are a close-delimited body cut by the reset; a chunk of 9 bytes of which 3 came,
  // giving "oops" plus "par"; and a Content-Length of 100 with only 3 bytes sent.
  const struct {
    std::string reply;
    int code;
    std::string body;
  } cases[] = {
      {"HTTP/1.0 407 Proxy Authentication Required\r\nServer: tinyproxy/1.11.1\r\n\r\n<html>who?", 407,
       "<html>who?"},
      {"HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n4\r\noops\r\n9\r\npar", 500,
       "oopspar"},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 100\r\n\r\nmov", 302, "mov"},
  };
  for (const auto& c : cases) {
    server.Enqueue({Exchange::Mode::AnswerFromHead, c.reply});
    try {
      Post();
      ADD_FAILURE() << "no error for " << c.reply;
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.reply;
      EXPECT_EQ(e.ErrorMessage(), c.body);
    }
  }
  // A body that stops coming ends at the read time limit.
  server.Enqueue({Exchange::Mode::AnswerKeepOpen, "HTTP/1.0 403 Forbidden\r\n\r\nno"});
  connector.ReadTimeoutMs = 200;
  try {
    Post();
    ADD_FAILURE() << "no error for the 403";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 403);
    EXPECT_EQ(e.ErrorMessage(), "no");
  }
}

// A success answer whose body ends in a reset is the connection's failure,
// not the server's answer.
TEST_F(HttpClientTest, SuccessCutShortByAResetIsTheConnectionsFailure) {
  // The body is cut by a reset, so it raises EIdSocketError instead of returning the partial
  // "OK\r\nJOB".
  server.Enqueue({Exchange::Mode::AnswerFromHead, "HTTP/1.0 200 OK\r\n\r\nOK\r\nJOB"});
  EXPECT_THROW(Post(), EIdSocketError);
}

TEST_F(HttpClientTest, UnauthorizedAnswerIsAnErrorWhateverTheAccount) {
  const struct {
    std::string user, password;
  } accounts[] = {
      {"user", "secret"}, {"user", " x "}, {"user", ""}, {"user", "   "}, {"", "secret"}, {"", ""},
  };
  // A page that reads like the server's acceptance must not pass for it.
  for (const std::string body : {"<html>login</html>", "OK\r\n"}) {
    for (const auto& c : accounts) {
      connector.Username = c.user;
      connector.Password = c.password;
      const auto e = PostExpectingError(
          HttpReply("401 Unauthorized", body, "WWW-Authenticate: Basic realm=\"r\"\r\n"));
      EXPECT_EQ(e.ErrorCode(), 401) << "[" << c.user << "][" << c.password << "]";
      EXPECT_EQ(e.Message(), "HTTP/1.1 401 Unauthorized");
      EXPECT_EQ(e.ErrorMessage(), body);
    }
  }
  // Two bodies times six accounts gives 12 requests: each 401 is raised after its one request,
  // with no retry using the offered realm.
  EXPECT_EQ(server.Requests().size(), 2 * std::size(accounts));  // never repeated
}

TEST_F(HttpClientTest, CookiesAreStoredAndSentBackToTheHost) {
  // lang has the path of the request that set it (/app), so it goes first;
  // tok is secure and deep lies elsewhere: neither goes over this plain
  // connection to /app/heartbeat.php.
  server.EnqueueReply(HttpReply("200 OK", "OK",
                                "Set-Cookie: sid=abc; Path=/; HttpOnly\r\nset-cookie2: lang=en, theme=\"dark\"; "
                                "Path=\"/\"\r\nSet-Cookie: tok=1; Secure\r\nSet-Cookie: deep=2; Path=/other\r\n"));
  Post();
  // The store was empty before this first answer, so no Cookie header goes out.
  EXPECT_EQ(server.LastRequest().head.find("Cookie:"), std::string::npos);
  // Cookies from an error answer are still stored: sid=def replaces sid=abc for the post after
  // this one.
  server.EnqueueReply(HttpReply("500 Internal Server Error", "", "SET-COOKIE: sid=def; path=/\r\n"));
  EXPECT_THROW(Post(), EIdHTTPProtocolException);
  EXPECT_NE(server.LastRequest().head.find("\r\nCookie: lang=en; sid=abc; theme=\"dark\"\r\n\r\n"),
            std::string::npos)
      << server.LastRequest().head;
  Post();
  EXPECT_NE(server.LastRequest().head.find("\r\nCookie: lang=en; sid=def; theme=\"dark\"\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(cookies.CookieHeaderFor(ParseUrl(server.Url("/app/heartbeat.php"))), "lang=en; sid=def; theme=\"dark\"");
  // Matching /other/x brings in deep and leaves out lang, whose path is /app. tok stays out
  // because it is secure and the URL is plain http.
  EXPECT_EQ(cookies.CookieHeaderFor(ParseUrl(server.Url("/other/x"))), "deep=2; sid=def; theme=\"dark\"");
}

// A close before a complete answer raises EIdConnClosedGracefully and leaves the bytes received in
// PendingBytes. With an incomplete head these are raw bytes, after 100 Continue only what followed
// it, and in a chunked body the data so far: "OK\r\n" plus 4 of a 0x10 = 16-byte chunk.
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
  // A successful post clears what the previous failure left pending.
  Post();
  EXPECT_EQ(connector.PendingBytes(), "");
}

TEST_F(HttpClientTest, SilentServerRunsIntoTheReadTimeLimit) {
  // Silent: the server reads the whole request and never answers, so only the read limit ends the
  // post.
  server.Enqueue({Exchange::Mode::Silent, ""});
  connector.ReadTimeoutMs = 200;
  EXPECT_THROW(Post(), EIdReadTimeout);
  EXPECT_FALSE(connector.Connected());
  // The whole body was sent before the wait for the answer began.
  EXPECT_EQ(server.LastRequest().bodyLength, static_cast<int64_t>(kHeartbeatBody.size()));
}

// A stop from another thread ends each wait of a post: for the connection,
// for the TLS handshake, for the proxy's answer to the tunnel request and for
// the server's answer. The time limits are a minute: a stop that did not end
// the wait would fail the test by them, never hang it.
TEST_F(HttpClientTest, AStopEndsEveryWaitOfAPost) {
  const std::string port = std::to_string(server.Port());
  // When the post is surely held in the wait: once the silent server has the
  // request, or a moment after the post began (the handshake never ends, so
  // no request arrives whole; an attempt that is never answered shows
  // nowhere).
  enum class Held { ByRequest, AfterAMoment };
  struct Case {
    const char* wait;
    std::string url;
    bool viaProxy;
    bool reachesServer;
    Held held;
  };
  // In the tunnel case the loopback server is the proxy, gets the CONNECT request and stays
  // silent.
  std::vector<Case> cases = {
      {"the server's answer", server.Url("/app/heartbeat.php"), false, true, Held::ByRequest},
      {"the TLS handshake", "https://127.0.0.1:" + port + "/app/heartbeat.php", false, true, Held::AfterAMoment},
      {"the tunnel", "https://server.example/app/heartbeat.php", true, true, Held::ByRequest},
  };
  // A port that never answers a connection can only be made where a full
  // accept queue drops requests.
  std::optional<test::UnansweredListener> nowhere;
  if (test::FullAcceptQueueDropsRequests()) {
    nowhere.emplace();
    cases.push_back({"the connection", "http://127.0.0.1:" + std::to_string(nowhere->Port()) + "/", false, false,
                     Held::AfterAMoment});
  }
  connector.ConnectTimeoutMs = 60000;
  connector.ReadTimeoutMs = 60000;
  // TLS support is needed for the https URLs; without it they fail at once (see
  // UrlsThatAreNotHttpAreRefused) and no wait would be reached.
  connector.SetIOHandler(std::make_unique<TTlsHandler>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    std::stop_source stop;
    // A fresh stop source per case, because a token once stopped stays stopped.
    connector.Stop = stop.get_token();
    connector.ProxyHost = c.viaProxy ? "127.0.0.1" : "";
    connector.ProxyPort = c.viaProxy ? server.Port() : 0;
    if (c.reachesServer) server.Enqueue({Exchange::Mode::Silent, ""});
    // Counted before the post, so waiting sees only what this case adds.
    const size_t requests = server.Requests().size();
    const int connections = server.Connections();
    const auto start = std::chrono::steady_clock::now();
    // A post that reaches the server is held only once the server took its
    // connection: the moment alone can pass before the post connected (a
    // slow start), and the record of the previous case's unfinished request
    // can reach the request list after this case counted it.
    auto waiting = [&] {
      if (c.reachesServer && server.Connections() <= connections) return false;
      if (c.held == Held::ByRequest) return server.Requests().size() > requests;
      return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
    };
    {
      // StopWhen gets the condition and the action that requests the stop; its scope ends before
      // the checks below.
      test::StopWhen stopper(waiting, [&stop] { stop.request_stop(); });
      HeartbeatForm hb;
      EXPECT_THROW(connector.PostForm(c.url, hb.form), EConnectionStopped);
    }
    EXPECT_FALSE(connector.Connected());
    // Once stopped, a post stops before it connects.
    EXPECT_EQ(server.Connections(), connections + (c.reachesServer ? 1 : 0));
    HeartbeatForm hb;
    // The token is still stopped, so this post to the live server raises at once and the
    // connection count stays the same.
    EXPECT_THROW(connector.PostForm(server.Url("/app/heartbeat.php"), hb.form), EConnectionStopped);
    EXPECT_EQ(server.Connections(), connections + (c.reachesServer ? 1 : 0));
  }
}

TEST_F(HttpClientTest, RefusedConnectionRaisesSocketError) {
  HeartbeatForm hb;
  try {
    // UnusedPort gives a loopback port with no listener, so the connect is refused and the message
    // says so.
    connector.PostForm("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/", hb.form);
    ADD_FAILURE() << "connected to a closed port";
  } catch (const EIdSocketError& e) {
    EXPECT_NE(e.Message().find("refused"), std::string::npos) << e.Message();
  }
}

TEST_F(HttpClientTest, UrlsThatAreNotHttpAreRefused) {
  HeartbeatForm hb;
  // Only http and https are accepted: another scheme or a URL without one raises before any
  // connection.
  EXPECT_THROW(connector.PostForm("ftp://127.0.0.1/x", hb.form), Exception);
  EXPECT_THROW(connector.PostForm("127.0.0.1/x", hb.form), Exception);
  // A line break would start a header of its own.
  EXPECT_THROW(connector.PostForm(server.Url("/x\r\nX-Injected: 1"), hb.form), EIdUnknownProtocol);
  // https without a TLS handler, which this fixture does not set, raises EIdTLSError. None of
  // these posts reaches the server.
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
  // A named host would add a "Resolving hostname" status first; an IP address starts straight with
  // connecting.
  const std::vector<std::string> expected = {"Connecting to 127.0.0.1.", "Connected.", "Chunk Started",
                                             "Disconnecting.", "Disconnected."};
  EXPECT_EQ(statuses, expected);
  ASSERT_FALSE(work.empty());
  // The first report is the write, counting the multipart body only. The last is the read,
  // counting the 2 decoded bytes and not the chunk framing.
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
  // The Host header keeps the name as given, not the address it resolved to.
  EXPECT_NE(server.LastRequest().head.find("\r\nHost: localhost:" + std::to_string(server.Port()) + "\r\n"),
            std::string::npos);
}

// With a proxy and an https URL the connector first sends CONNECT to host:443, the default https
// port, with proxy credentials but without the server's Authorization.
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
    // The 407 is raised with its body and flagged as a refusal of the tunnel, not an answer from
    // the server.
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
  // The proxy closes in the middle of its status line.
  server.EnqueueReply("HTTP/1.0 200 Conn");
  HeartbeatForm hb;
  EXPECT_THROW(connector.PostForm("https://server.example/app/heartbeat.php", hb.form), EIdConnClosedGracefully);
  EXPECT_EQ(connector.PendingBytes(), "HTTP/1.0 200 Conn");
  const std::vector<std::string> expected = {"Connecting to 127.0.0.1.", "Connected.", "Disconnecting.",
                                             "Disconnected."};
  // No TLS status follows: the post ends at the tunnel answer, and the partial line stays in
  // PendingBytes.
  EXPECT_EQ(statuses, expected);
  EXPECT_FALSE(connector.Connected());
}

}  // namespace
}  // namespace kld
