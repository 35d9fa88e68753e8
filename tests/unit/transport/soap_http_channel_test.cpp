// The HTTP channel of the core service: the request it sends, the connection
// it keeps between calls, the answers it returns or raises, its limits, its
// failure event, proxies and TLS.

#include "transport/soap_http_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text_utils.h"
#include "support/scratch_folder.h"
#include "transport/http_client.h"
#include "transport/http_response_reader.h"
#include "transport/keep_alive_peer.h"
#include "support/loopback_server.h"
#include "support/stop_when.h"
#include "transport/tls_peer.h"
#include "transport/url_parts.h"

namespace kld {
namespace {

using test::KeepAlivePeer;
using test::PeerReply;
using test::Reply11;

// A SOAP Server fault envelope, used to show when a fault comes back as a body and when its status
// is raised.
const std::string kFault =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
    "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>x</faultstring></SOAP-ENV:Fault>"
    "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Dispatch receives the content type, a SOAPAction header and the body.
TTransportRequest Request(const std::string& body = "<e/>", const std::string& action = "\"urn:a-b#c\"") {
  return {"text/xml; charset=utf-8", {{"SOAPAction", action}}, body};
}

class SoapHttpChannelTest : public ::testing::Test {
 protected:
  // The password has non-ASCII UTF-8 bytes, so the Authorization checks cover Base64 of raw bytes.
  // OnFailure records each message, checks the sender and leaves the retry flag alone.
  SoapHttpChannelTest() {
    channel.TargetURL = peer.Url("/app/svc.php/core");
    channel.Username = "user";
    channel.Password = "p\xC3\xA4ss";
    channel.ConnectTimeoutMs = 5000;
    channel.ReadTimeoutMs = 5000;
    channel.OnFailure = [this](TSoapHttpChannel& sender, const std::exception& error, bool&) {
      EXPECT_EQ(&sender, &channel);
      failures.push_back(error.what());
    };
  }

  // The exception of class E that a dispatch raises; any other outcome
  // fails the test.
  template <class E>
  E DispatchExpecting() {
    // Exceptions of other classes propagate and fail the test; a dispatch that returns normally is
    // turned into a runtime_error.
    try {
      channel.Dispatch(Request());
    } catch (const E& e) {
      return e;
    }
    throw std::runtime_error("the dispatch raised nothing");
  }

  // Declared before channel, so the peer outlives the channel, which is destroyed first.
  KeepAlivePeer peer;
  TSoapHttpChannel channel;
  std::vector<std::string> failures;
};

// With no reply queued the peer answers "OK". The head must match exactly, headers in this order,
// with keep-alive asked for by default.
TEST_F(SoapHttpChannelTest, PostsTheMessageAsHttp11WithLoginAndUserAgent) {
  const std::string body = "<?xml version=\"1.0\"?><x>\xC3\xA9</x>";
  EXPECT_EQ(channel.Dispatch(Request(body)), "OK");
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head,
            "POST /app/svc.php/core HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(peer.Port()) + "\r\n"
            "Content-Type: text/xml; charset=utf-8\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n"
            "SOAPAction: \"urn:a-b#c\"\r\n"
            "User-Agent: Duduvezor\r\n"
            "Connection: keep-alive\r\n"
            "Authorization: Basic " + Base64Encode("user:p\xC3\xA4ss") + "\r\n\r\n");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_TRUE(failures.empty());
}

// With both fields empty there is no Authorization header. A password alone still sends one, built
// from ":only".
TEST_F(SoapHttpChannelTest, NoLoginNoAuthorization) {
  channel.Username.clear();
  channel.Password.clear();
  channel.Dispatch(Request());
  EXPECT_EQ(peer.Requests().at(0).head.find("Authorization"), std::string::npos);
  channel.Password = "only";
  channel.Dispatch(Request());
  EXPECT_NE(peer.Requests().at(1).head.find("\r\nAuthorization: Basic " + Base64Encode(":only") + "\r\n"),
            std::string::npos);
}

// Three queued replies are served over one connection, and every request records connection number
// 1.
TEST_F(SoapHttpChannelTest, OneConnectionCarriesCallAfterCall) {
  for (const std::string body : {"a", "bb", "ccc"}) peer.Enqueue(Reply11("200 OK", body + "!"));
  EXPECT_EQ(channel.Dispatch(Request()), "a!");
  EXPECT_TRUE(channel.Connected());
  EXPECT_EQ(channel.Dispatch(Request()), "bb!");
  EXPECT_EQ(channel.Dispatch(Request()), "ccc!");
  EXPECT_EQ(peer.Connections(), 1);
  for (const auto& request : peer.Requests()) EXPECT_EQ(request.connection, 1);
}

// A connection stays open only when the answer's end is known (a length or chunks) and nothing
// asks to close it. HTTP/1.0 closes unless it says Keep-Alive, and an answer without a length is
// read until close.
TEST_F(SoapHttpChannelTest, AnswersThatEndTheConnection) {
  struct Case {
    const char* name;
    std::string reply;
    PeerReply::After after;
    bool kept;
  };
  const Case cases[] = {
      {"HTTP/1.1 with length", Reply11("200 OK", "x"), PeerReply::After::Keep, true},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", PeerReply::After::Keep,
       true},
      {"Connection: close", Reply11("200 OK", "x", "Connection: close\r\n"), PeerReply::After::Close, false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", PeerReply::After::Close, false},
      {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx",
       PeerReply::After::Keep, true},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nx", PeerReply::After::Close, false},
  };
  int connections = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.Enqueue(c.reply, c.after);
    EXPECT_EQ(channel.Dispatch(Request()), "x");
    EXPECT_EQ(channel.Connected(), c.kept);
    // Disconnecting after each case makes every case open exactly one new connection, which the
    // count checks.
    channel.Disconnect();
    EXPECT_EQ(peer.Connections(), ++connections);
  }
  EXPECT_TRUE(failures.empty());
}

// Without KeepConnection the request asks for Connection: close, and the channel does not stay
// connected.
TEST_F(SoapHttpChannelTest, WithoutKeepConnectionEveryCallHasItsOwn) {
  channel.KeepConnection = false;
  channel.Dispatch(Request());
  EXPECT_FALSE(channel.Connected());
  channel.Dispatch(Request());
  EXPECT_EQ(peer.Connections(), 2);
  EXPECT_NE(peer.Requests().at(0).head.find("\r\nConnection: close\r\n"), std::string::npos);
}

// The server may close a kept connection while it is idle, or reset it as
// the next request arrives; that request then goes out once more on a new
// connection, unnoticed by the caller.
TEST_F(SoapHttpChannelTest, AConnectionTheServerClosedMeanwhileIsReplaced) {
  // Each connection so far carried one recorded request, so the counts match. The second call's
  // request arrived on connection connections+2, not on the closed one.
  for (const auto after : {PeerReply::After::Close, PeerReply::After::Reset}) {
    channel.Disconnect();
    const int connections = peer.Connections();
    peer.Enqueue(Reply11("200 OK", "first"), after);
    peer.Enqueue(Reply11("200 OK", "second"));
    EXPECT_EQ(channel.Dispatch(Request("<one/>")), "first");
    EXPECT_TRUE(channel.Connected());
    EXPECT_EQ(channel.Dispatch(Request("<two/>")), "second");
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), connections + 2u);
    EXPECT_EQ(requests.back().connection, connections + 2);
    EXPECT_EQ(requests.back().body, "<two/>");
  }
  EXPECT_TRUE(failures.empty());
}

// A new connection that closes without an answer is a failure, not repeated.
TEST_F(SoapHttpChannelTest, AFreshConnectionClosedWithoutAnswerFails) {
  // An empty reply followed by close: on a fresh connection this is raised and reported once, with
  // no resend.
  peer.Enqueue("", PeerReply::After::Close);
  const auto e = DispatchExpecting<EIdConnClosedGracefully>();
  EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
  EXPECT_EQ(peer.Requests().size(), 1u);
  EXPECT_EQ(failures, std::vector<std::string>{"Connection Closed Gracefully."});
  EXPECT_FALSE(channel.Connected());
}

// A fault body returns normally with 200, or with 500 when the content type is text/xml. Every
// other case raises and drops the connection, giving five failures.
TEST_F(SoapHttpChannelTest, StatusesOtherThanSuccessOrAFaultAreRaised) {
  struct Case {
    std::string reply;
    int code;  // 0: the body comes back
  };
  const Case cases[] = {
      {Reply11("200 OK", kFault), 0},
      {Reply11("500 Internal Server Error", kFault, "Content-Type: text/xml; charset=utf-8\r\n"), 0},
      {Reply11("500 Internal Server Error", "<h1>oops</h1>", "Content-Type: text/html\r\n"), 500},
      {Reply11("500 Internal Server Error", kFault), 500},
      {Reply11("404 Not Found", "no such endpoint"), 404},
      {Reply11("401 Unauthorized", "denied", "WWW-Authenticate: Basic realm=\"x\"\r\n"), 401},
      {Reply11("302 Found", "", "Location: http://127.0.0.1/elsewhere\r\n"), 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    peer.Enqueue(c.reply);
    if (c.code == 0) {
      EXPECT_EQ(channel.Dispatch(Request()), kFault);
      continue;
    }
    const auto e = DispatchExpecting<EIdHTTPProtocolException>();
    EXPECT_EQ(e.ErrorCode(), c.code);
    // Message is the status line, ErrorMessage the body, and Headers the header lines in their
    // order.
    EXPECT_EQ(e.Message(), c.reply.substr(0, c.reply.find("\r\n")));
    EXPECT_EQ(e.ErrorMessage(), c.reply.substr(c.reply.find("\r\n\r\n") + 4));
    EXPECT_FALSE(e.IsTunnelRefusal());
    std::string headerLines;
    for (const auto& [name, value] : e.Headers()) headerLines += name + ": " + value + "\r\n";
    // The expected header text runs from after the status line through the CRLF that ends the last
    // header, so it matches the rebuilt lines, each ending in CRLF.
    const size_t headersStart = c.reply.find("\r\n") + 2;
    EXPECT_EQ(headerLines, c.reply.substr(headersStart, c.reply.find("\r\n\r\n") + 2 - headersStart));
    EXPECT_FALSE(channel.Connected());
  }
  EXPECT_EQ(failures.size(), 5u);
}

// An error status read before the reset is still raised with its code and headers. A 200 cut off
// the same way is raised as a socket error, and both count as failures.
TEST_F(SoapHttpChannelTest, AnErrorStatusStandsWhenTheConnectionIsResetDuringItsBody) {
  // As a proxy does that refuses a request without reading its body.
  peer.Enqueue("HTTP/1.0 401 Unauthorized\r\nServer: gate\r\n\r\ndenied", PeerReply::After::Abort);
  const auto e = DispatchExpecting<EIdHTTPProtocolException>();
  EXPECT_EQ(e.ErrorCode(), 401);
  EXPECT_EQ(e.Message(), "HTTP/1.0 401 Unauthorized");
  EXPECT_EQ(e.Headers(), (THeaderList{{"Server", "gate"}}));
  EXPECT_FALSE(channel.Connected());
  // A successful answer cut off that way is no answer.
  peer.Enqueue("HTTP/1.0 200 OK\r\n\r\n<partial", PeerReply::After::Abort);
  DispatchExpecting<EIdSocketError>();
  EXPECT_EQ(failures.size(), 2u);
}

// The 100 Continue head is read and dropped, and the final answer's body is returned.
TEST_F(SoapHttpChannelTest, InterimAnswersAreSkipped) {
  peer.Enqueue("HTTP/1.1 100 Continue\r\n\r\n" + Reply11("200 OK", "after"));
  EXPECT_EQ(channel.Dispatch(Request()), "after");
}

// The peer holds the connection after sending three bytes, so the channel must refuse on the
// declared length alone. Waiting for the body would stall.
TEST_F(SoapHttpChannelTest, AnAnswerAboveTheLimitIsRefusedBeforeItIsRead) {
  const std::string tooLarge = std::to_string(TResponseReader::kMaxBodyBytes + 1);
  peer.Enqueue("HTTP/1.1 200 OK\r\nContent-Length: " + tooLarge + "\r\n\r\n<x>", PeerReply::After::Hold);
  const auto e = DispatchExpecting<EIdSocketError>();
  EXPECT_EQ(e.Message(), "The answer is larger than " + std::to_string(TResponseReader::kMaxBodyBytes) + " bytes");
  EXPECT_EQ(failures, std::vector<std::string>{e.Message()});
  EXPECT_FALSE(channel.Connected());
}

// The peer accepts the request and never answers, so only the 200 ms read limit ends the call.
TEST_F(SoapHttpChannelTest, ASilentServerRunsIntoTheReadLimit) {
  channel.ReadTimeoutMs = 200;
  peer.Enqueue("", PeerReply::After::Hold);
  DispatchExpecting<EIdReadTimeout>();
  EXPECT_EQ(failures.size(), 1u);
}

// The stopper fires once the peer has recorded the request, so the stop arrives during the wait. A
// stopped dispatch is not reported as a failure. The token stays stopped, so the next dispatch is
// refused without sending anything.
TEST_F(SoapHttpChannelTest, AStopEndsTheWaitForASilentServerAndIsNoFailure) {
  channel.ReadTimeoutMs = 60000;  // a stop that did not end the wait would fail the test, not hang it
  std::stop_source stop;
  channel.Stop = stop.get_token();
  peer.Enqueue("", PeerReply::After::Hold);
  {
    test::StopWhen stopper([this] { return !peer.Requests().empty(); }, [&stop] { stop.request_stop(); });
    DispatchExpecting<EConnectionStopped>();
  }
  EXPECT_FALSE(channel.Connected());
  EXPECT_TRUE(failures.empty()) << failures.front();
  DispatchExpecting<EConnectionStopped>();
  EXPECT_EQ(peer.Requests().size(), 1u);
  EXPECT_TRUE(failures.empty());
}

// The flag starts false on every call. The handler asks for a retry only the first time, so the
// first 503 is resent and succeeds. The second 503 is raised, after three requests in all.
TEST_F(SoapHttpChannelTest, TheFailureHandlerMayAskForAnotherTry) {
  int calls = 0;
  channel.OnFailure = [&calls](TSoapHttpChannel&, const std::exception& error, bool& retry) {
    EXPECT_FALSE(retry);
    EXPECT_STREQ(error.what(), "HTTP/1.1 503 Service Unavailable");
    retry = ++calls == 1;
  };
  peer.Enqueue(Reply11("503 Service Unavailable", "busy"));
  peer.Enqueue(Reply11("200 OK", "done"));
  EXPECT_EQ(channel.Dispatch(Request()), "done");
  EXPECT_EQ(calls, 1);
  peer.Enqueue(Reply11("503 Service Unavailable", "busy"));
  EXPECT_THROW(channel.Dispatch(Request()), EIdHTTPProtocolException);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(peer.Requests().size(), 3u);
}

TEST_F(SoapHttpChannelTest, CookiesOfTheServerComeBack) {
  peer.Enqueue(Reply11("200 OK", "x", "Set-Cookie: sid=abc; Path=/\r\nSet-Cookie: lang=de\r\n"));
  channel.Dispatch(Request());
  channel.Dispatch(Request());
  const std::string head = peer.Requests().at(1).head;
  // lang has the path of the request that set it, longer than sid's "/".
  EXPECT_NE(head.find("\r\nCookie: lang=de; sid=abc\r\n"), std::string::npos) << head;
  // The channel's cookie store gives the same header for the target URL.
  EXPECT_EQ(channel.Cookies().CookieHeaderFor(ParseUrl(channel.TargetURL)), "lang=de; sid=abc");
}

// A new target is reached on a new connection. Returning to the first peer opens a second
// connection there, since the kept one now leads to the other peer.
TEST_F(SoapHttpChannelTest, ANewTargetGetsANewConnection) {
  KeepAlivePeer other;
  channel.Dispatch(Request());
  channel.TargetURL = other.Url("/b/svc.php/core");
  channel.Dispatch(Request());
  EXPECT_EQ(other.Requests().at(0).head.rfind("POST /b/svc.php/core HTTP/1.1\r\n", 0), 0u);
  channel.TargetURL = peer.Url("/app/svc.php/core");
  channel.Dispatch(Request());
  EXPECT_EQ(peer.Connections(), 2);
  EXPECT_EQ(other.Connections(), 1);
}

// An empty target raises a plain Exception, and ftp raises EIdUnknownProtocol. Both are reported
// as failures and neither reaches the peer.
TEST_F(SoapHttpChannelTest, TargetsThatAreNoHttpUrls) {
  channel.TargetURL = "";
  EXPECT_EQ(DispatchExpecting<Exception>().Message(), "No target URL for the core service channel");
  channel.TargetURL = "ftp://127.0.0.1/core";
  DispatchExpecting<EIdUnknownProtocol>();
  EXPECT_EQ(failures.size(), 2u);
  EXPECT_TRUE(peer.Requests().empty());
}

// Through a proxy, the request line names the whole URL and Host names the target, not the proxy.
// Two calls share one connection, but a change to the proxy settings opens another.
TEST_F(SoapHttpChannelTest, PlainRequestsThroughAProxyNameTheWholeUrl) {
  channel.TargetURL = "http://server.example:8080/app/svc.php/core";
  channel.ProxyHost = "127.0.0.1";
  channel.ProxyPort = peer.Port();
  channel.ProxyUsername = "pu";
  channel.ProxyPassword = "pp";
  channel.ProxyBasicAuthentication = true;
  channel.Dispatch(Request());
  channel.Dispatch(Request());
  const std::string head = peer.Requests().at(0).head;
  EXPECT_EQ(head.rfind("POST http://server.example:8080/app/svc.php/core HTTP/1.1\r\nHost: server.example:8080\r\n", 0),
            0u) << head;
  EXPECT_NE(head.find("\r\nProxy-Authorization: Basic " + Base64Encode("pu:pp") + "\r\n"), std::string::npos);
  EXPECT_EQ(peer.Connections(), 1);
  channel.ProxyBasicAuthentication = false;
  channel.Dispatch(Request());
  EXPECT_EQ(peer.Requests().at(2).head.find("Proxy-Authorization"), std::string::npos);
  EXPECT_EQ(peer.Connections(), 2);  // other proxy settings, other connection
}

// TLS in front of the keep-alive peer, with a certificate for 127.0.0.1.
class SoapHttpChannelTlsTest : public SoapHttpChannelTest {
 protected:
  void SetUp() override {
    if (!test::HaveTlsTools()) GTEST_SKIP() << "stunnel4 or openssl is not installed";
    cert = test::MakeSelfSignedCert(folder.Path(), "peer", "127.0.0.1", "IP:127.0.0.1");
    tls = std::make_unique<test::StunnelPeer>(folder.Path(), cert, peer.Port());
    ASSERT_TRUE(tls->Ready()) << tls->Log();
    channel.TargetURL = Url();
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(tls->Port()) + "/app/svc.php/core"; }

  test::ScratchFolder folder{"kld-soap-tls"};
  test::SelfSignedCert cert;
  std::unique_ptr<test::StunnelPeer> tls;
};

// Without a CA file verification fails before any request reaches the peer. With the self-signed
// certificate as CA, two calls share one TLS connection, and Host names the TLS port.
TEST_F(SoapHttpChannelTlsTest, VerifiesTheServerAndKeepsTheTlsConnection) {
  const std::string message = DispatchExpecting<EIdTLSError>().Message();
  EXPECT_NE(message.find("certificate verification failed"), std::string::npos) << message;
  EXPECT_TRUE(peer.Requests().empty());

  channel.TlsCAFile = cert.certFile;
  EXPECT_EQ(channel.Dispatch(Request()), "OK");
  EXPECT_EQ(channel.Dispatch(Request()), "OK");
  EXPECT_EQ(peer.Connections(), 1);
  const std::string head = peer.Requests().at(0).head;
  EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(tls->Port()) + "\r\n"), std::string::npos) << head;

  // Disconnecting makes the next call run a new handshake, this time with verification off.
  channel.Disconnect();
  channel.TlsCAFile.clear();
  channel.TlsVerifyPeer = false;
  EXPECT_EQ(channel.Dispatch(Request()), "OK");
}

// The proxy's first exchange opens a tunnel. The CONNECT is sent as HTTP/1.0 with Host, user agent
// and proxy login, while the tunnelled request uses the plain path and carries no Proxy- header.
// After a disconnect the proxy's 407 is raised with its body.
TEST_F(SoapHttpChannelTlsTest, HttpsThroughAProxyTunnel) {
  test::LoopbackServer proxy;
  proxy.Enqueue({test::Exchange::Mode::Tunnel, "HTTP/1.0 200 Connection established\r\n\r\n"});
  proxy.EnqueueReply("HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 2\r\n\r\nno");
  channel.TlsCAFile = cert.certFile;
  channel.ProxyHost = "127.0.0.1";
  channel.ProxyPort = proxy.Port();
  channel.ProxyUsername = "pu";
  channel.ProxyPassword = "pp";
  channel.ProxyBasicAuthentication = true;
  EXPECT_EQ(channel.Dispatch(Request()), "OK");
  const std::string authority = "127.0.0.1:" + std::to_string(tls->Port());
  EXPECT_EQ(proxy.Requests().at(0).head, "CONNECT " + authority + " HTTP/1.0\r\nHost: " + authority +
                                             "\r\nUser-Agent: Duduvezor\r\nProxy-Authorization: Basic " +
                                             Base64Encode("pu:pp") + "\r\n\r\n");
  const std::string head = peer.Requests().at(0).head;
  EXPECT_EQ(head.rfind("POST /app/svc.php/core HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_EQ(head.find("Proxy-"), std::string::npos) << head;

  channel.Disconnect();
  const auto refused = DispatchExpecting<EIdHTTPProtocolException>();
  EXPECT_EQ(refused.ErrorCode(), 407);
  EXPECT_EQ(refused.ErrorMessage(), "no");
}

}  // namespace
}  // namespace kld
