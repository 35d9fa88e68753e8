/*
 * Drives ExchangePlainHttp against a loopback server that plays one queued exchange per test. Each
 * test checks two things: whether an answer came back, and what the server recorded (the request
 * bytes, or its connection count). The limits are patient, so only the server's behaviour, a short
 * wait limit or a stop can end a wait. The last test checks how PlainHttpUrl splits a URL into
 * host, port and target.
 */
#include "reporting/plain_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "support/loopback_server.h"
#include "reporting/reporting_test_support.h"

namespace kld {
namespace {

using test::Exchange;
using test::HttpReply;
using test::LoopbackServer;
using test::WaitUntil;

// The request goes out exactly as given, which each exchange test checks against the bytes the
// server recorded.
constexpr char kRequest[] = "POST /webupdate.php3?ck=1 HTTP/1.0\r\nHost: x\r\n\r\n";

// Long enough that an exchange that waits for it instead of for its answer
// hangs the test.
TExchangeLimits PatientLimits() {
  TExchangeLimits limits;
  // 24 * 3600 * 1000 = 86,400,000 ms, one day, well below the int limit of 2,147,483,647.
  limits.waitLimitMs = 24 * 3600 * 1000;
  return limits;
}

// completes says whether an answer must come back; code and body are compared only when one did.
struct ServerCase {
  const char* what;
  Exchange exchange;
  bool completes;
  int code;
  std::string body;
};

TEST(ExchangePlainHttp, ReadsOneWholeAnswerOfAnyStatus) {
  const ServerCase cases[] = {
      {"counted, connection kept open", {Exchange::Mode::AnswerKeepOpen, HttpReply("200 OK", "version=2")},
       true, 200, "version=2"},
      {"chunked, connection kept open",
       {Exchange::Mode::AnswerKeepOpen,
        "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nbad\r\n0\r\n\r\n"},
       true, 500, "bad"},
      {"until the close", {Exchange::Mode::Answer, "HTTP/1.0 404 Not Found\r\n\r\nmissing"}, true, 404, "missing"},
      {"closed without a word", {Exchange::Mode::Close, ""}, false, 0, ""},
      {"closed inside the head", {Exchange::Mode::Answer, "HTTP/1.0 200 OK\r\nConte"}, false, 0, ""},
  };
  // A fresh server for each case, so Requests() holds only this case's request.
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server;
    server.Enqueue(c.exchange);
    const auto answer = ExchangePlainHttp(PlainHttpUrl(server.Url("/webupdate.php3?")), kRequest,
                                          PatientLimits(), {});
    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_EQ(kRequest, server.Requests()[0].Bytes());
    // An ASSERT failure here returns from the whole test, so the remaining cases are not run.
    ASSERT_EQ(c.completes, answer.has_value());
    if (answer) {
      EXPECT_EQ(c.code, answer->Head.code);
      EXPECT_EQ(c.body, answer->Body);
    }
  }
}

// Nothing listens on the port, so the exchange must return no answer instead of throwing.
TEST(ExchangePlainHttp, DoesNotCompleteWithoutAServer) {
  const auto answer = ExchangePlainHttp(PlainHttpUrl("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/"),
                                        kRequest, PatientLimits(), {});
  EXPECT_FALSE(answer.has_value());
}

TEST(ExchangePlainHttp, GivesUpOnASilentServerAfterTheWaitLimit) {
  LoopbackServer server;
  server.Enqueue({Exchange::Mode::Silent, ""});
  TExchangeLimits limits;
  // A 300 ms limit waited in 50 ms slices, about six slices before the exchange gives up.
  limits.waitLimitMs = 300;
  limits.sliceMs = 50;
  EXPECT_FALSE(ExchangePlainHttp(PlainHttpUrl(server.Url("/")), kRequest, limits, {}).has_value());
  // The request still reached the server once; only the answer was missing.
  EXPECT_EQ(1u, server.Requests().size());
}

TEST(ExchangePlainHttp, AStopEndsTheWaitForASilentServer) {
  LoopbackServer server;
  server.Enqueue({Exchange::Mode::Silent, ""});
  std::stop_source stop;
  std::atomic<bool> done{false};
  std::optional<TPlainAnswer> answer;
  // The exchange runs on its own thread because, with a day-long limit, it would otherwise block
  // the test.
  std::thread exchange([&] {
    answer = ExchangePlainHttp(PlainHttpUrl(server.Url("/")), kRequest, PatientLimits(), stop.get_token());
    done = true;
  });
  // Stopping only after the server has the request puts the stop inside the wait for the answer,
  // not the connect.
  WaitUntil([&] { return server.Requests().size() == 1; }, "the request");
  stop.request_stop();
  // If the exchange never ends, the thread is detached before rethrowing, because destroying a
  // joinable std::thread calls std::terminate.
  try {
    WaitUntil([&] { return done.load(); }, "the stopped exchange");
  } catch (...) {
    exchange.detach();
    throw;
  }
  exchange.join();
  EXPECT_FALSE(answer.has_value());
}

TEST(ExchangePlainHttp, ConnectsNowhereAfterAStop) {
  LoopbackServer server;
  std::stop_source stop;
  // The stop is requested before the call, so a zero connection count shows the exchange never
  // connected.
  stop.request_stop();
  EXPECT_FALSE(ExchangePlainHttp(PlainHttpUrl(server.Url("/")), kRequest, PatientLimits(), stop.get_token()));
  EXPECT_EQ(0, server.Connections());
}

TEST(PlainHttpUrl, TakesOnlyPlainHttp) {
  const TUrlParts parts = PlainHttpUrl("http://127.0.0.1:8080/webupdate.php3?");
  EXPECT_EQ("127.0.0.1", parts.host);
  EXPECT_EQ(8080, parts.port);
  EXPECT_EQ("/webupdate.php3?", parts.target);
  // Only the http scheme is accepted; https and ftp both throw EIdUnknownProtocol.
  EXPECT_THROW(PlainHttpUrl("https://update.klduploader.invalid/webupdate.php3?"), EIdUnknownProtocol);
  EXPECT_THROW(PlainHttpUrl("ftp://update.klduploader.invalid/"), EIdUnknownProtocol);
}

}  // namespace
}  // namespace kld
