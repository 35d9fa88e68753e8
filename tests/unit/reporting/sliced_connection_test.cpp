#include "reporting/sliced_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stop_token>

#include "support/loopback_server.h"
#include "support/stop_when.h"
#include "support/unanswered_listener.h"

namespace kld {
namespace {

using test::Exchange;
using test::LoopbackServer;

// Every limit a minute long, one connection attempt included: a stop that
// did not end a wait would fail the test by a time-out, never hang it.
TExchangeLimits MinuteLimits() {
  TExchangeLimits limits;
  limits.waitLimitMs = 60000;
  limits.connectSliceMs = 60000;
  return limits;
}

// Holds from a moment after it was made, when the test's thread is held in
// the wait that the stop must end.
std::function<bool()> AfterAMoment() {
  const auto start = std::chrono::steady_clock::now();
  return [start] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); };
}

// The attempt itself would last a minute, after which the stop is seen
// anyway; only its end well before that shows that the stop ended it.
TEST(SlicedConnectionTest, AStopEndsTheWaitForAConnection) {
  if (!test::FullAcceptQueueDropsRequests())
    GTEST_SKIP() << "this system refuses connections to a full accept queue";
  test::UnansweredListener nowhere;
  std::stop_source stop;
  const auto start = std::chrono::steady_clock::now();
  {
    test::StopWhen stopper(AfterAMoment(), [&stop] { stop.request_stop(); });
    EXPECT_THROW((void)TSlicedConnection::Open("127.0.0.1", nowhere.Port(), MinuteLimits(), stop.get_token()),
                 EConnectionStopped);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(SlicedConnectionTest, AStopEndsTheWaitForAnAnswer) {
  LoopbackServer server;
  server.Enqueue({Exchange::Mode::Silent, ""});
  std::stop_source stop;
  TSlicedConnection connection =
      TSlicedConnection::Open("127.0.0.1", server.Port(), MinuteLimits(), stop.get_token());
  connection.SendAll("GET / HTTP/1.0\r\n\r\n");
  test::StopWhen stopper([&server] { return !server.Requests().empty(); }, [&stop] { stop.request_stop(); });
  char buffer[64];
  EXPECT_THROW((void)connection.Receive(buffer, sizeof buffer, 60000), EConnectionStopped);
}

}  // namespace
}  // namespace kld
