#include "platform/socket.h"

#include <gtest/gtest.h>

#include <memory>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "support/test_socket.h"
#include "support/stop_when.h"
#include "support/unanswered_listener.h"

namespace kld::platform {
namespace {

using test::TestSocket;

TEST(SocketTest, NumericHostsNeedNoLookup) {
  const struct {
    const char* host;
    bool numeric;
  } cases[] = {{"127.0.0.1", true}, {"::1", true}, {"fe80::1", true}, {"localhost", false},
               {"server.example", false}, {"127.0.0", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsNumericHost(c.host), c.numeric) << c.host;
}

// A listening socket on 127.0.0.1 with one accepted peer.
class SocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = test::ListenOnLoopback(port, 1);
    const auto addresses = ResolveHost("127.0.0.1", port);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].ipText, "127.0.0.1");
    client = std::make_unique<Socket>(Socket::Connect(addresses[0], 5000));
    peer = test::AcceptConnection(listener);
    ASSERT_NE(peer, test::NoSocket);
  }
  void TearDown() override {
    test::CloseSocket(peer);
    test::CloseSocket(listener);
  }

  // Receives exactly size bytes from the peer's end; false when it ends first.
  bool PeerReceives(char* buffer, size_t size) {
    for (size_t done = 0; done < size;) {
      const long n = test::ReceiveSome(peer, buffer + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  int port = 0;
  TestSocket listener = test::NoSocket, peer = test::NoSocket;
  std::unique_ptr<Socket> client;
};

TEST_F(SocketPairTest, SendsReceivesAndSeesTheClose) {
  EXPECT_EQ(client->PeerIP(), "127.0.0.1");
  client->SendAll("ping", 4, 5000);
  char buffer[16] = {};
  ASSERT_TRUE(PeerReceives(buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "ping");
  ASSERT_EQ(test::SendSome(peer, "pong", 4), 4);
  test::CloseSocket(peer);
  peer = test::NoSocket;
  std::string got;
  for (size_t n; (n = client->Receive(buffer, sizeof buffer, 5000)) > 0;) got.append(buffer, n);
  EXPECT_EQ(got, "pong");
}

TEST_F(SocketPairTest, SilentPeerRunsIntoTheReadLimit) {
  char buffer[16];
  EXPECT_THROW(client->Receive(buffer, sizeof buffer, 100), EIdReadTimeout);
  EXPECT_TRUE(client->IsOpen());
}

TEST_F(SocketPairTest, SendingToAResetConnectionFails) {
  test::ResetAndClose(peer);
  peer = test::NoSocket;
  const std::string block(65536, 'x');
  EXPECT_THROW(
      {
        for (int i = 0; i < 64; ++i) client->SendAll(block.data(), block.size(), 5000);
      },
      EIdSocketError);
}

TEST_F(SocketPairTest, WaitsTellATimeOutApartFromReadiness) {
  EXPECT_FALSE(client->WaitReadable(50));
  EXPECT_TRUE(client->WaitWritable(50));
  // The peer reads nothing, so the buffers fill up.
  const std::string block(65536, 'x');
  while (client->TrySend(block.data(), block.size()) >= 0) {
  }
  EXPECT_FALSE(client->WaitWritable(50));
  EXPECT_TRUE(client->IsOpen());
  ASSERT_EQ(test::SendSome(peer, "x", 1), 1);
  EXPECT_TRUE(client->WaitReadable(5000));
}

TEST(SocketTest, ALookupThatMayBeStoppedGivesTheAddresses) {
  const auto numeric = ResolveHost("127.0.0.1", 8080, std::stop_token());
  ASSERT_TRUE(numeric.has_value());
  ASSERT_EQ(1u, numeric->size());
  EXPECT_EQ("127.0.0.1", numeric->front().ipText);
  // A name from the hosts file, looked up on the helper thread.
  const auto named = ResolveHost("localhost", 8080, std::stop_token());
  ASSERT_TRUE(named.has_value());
  EXPECT_FALSE(named->empty());
}

TEST(SocketTest, AStoppedLookupGivesNothing) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(ResolveHost("localhost", 80, stop.get_token()).has_value());
  EXPECT_FALSE(ResolveHost("127.0.0.1", 80, stop.get_token()).has_value());
}

// A listener whose accept queue is full drops further connection requests,
// so connecting to it can only end by the time limit.
TEST(SocketTest, ConnectionThatIsNeverAcceptedRunsIntoTheConnectLimit) {
  if (!test::FullAcceptQueueDropsRequests())
    GTEST_SKIP() << "this system refuses connections to a full accept queue";
  int port = 0;
  const TestSocket listener = test::ListenOnLoopback(port, 0);
  const auto target = ResolveHost("127.0.0.1", port).front();
  std::vector<Socket> queued;
  try {
    for (int i = 0; i < 8; ++i) queued.push_back(Socket::Connect(target, 200));
    ADD_FAILURE() << "every connection was taken";
  } catch (const EIdConnectTimeout& e) {
    EXPECT_NE(e.Message().find("Connect timed out"), std::string::npos);
  }
  test::CloseSocket(listener);
}

// A client connected with a stop, its peer accepted and silent. The waits
// are a minute long: a stop that did not end them would fail the test by
// their time limit, never hang it.
class StoppableSocketTest : public SocketPairTest {
 protected:
  void SetUp() override {
    SocketPairTest::SetUp();
    const auto target = ResolveHost("127.0.0.1", port).front();
    client = std::make_unique<Socket>(Socket::Connect(target, 5000, stop.get_token()));
    test::CloseSocket(peer);
    peer = test::AcceptConnection(listener);
    ASSERT_NE(peer, test::NoSocket);
  }

  static constexpr int kMinute = 60000;
  std::stop_source stop;
};

// Holds from a moment after it was made: by then the test's thread is held
// in the wait that the stop must end (were it not yet, the stop would only
// come before the wait, and the test would still pass).
std::function<bool()> AfterAMoment() {
  const auto start = std::chrono::steady_clock::now();
  return [start] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); };
}

TEST_F(StoppableSocketTest, AStopFromAnotherThreadEndsTheWaitForData) {
  client->SendAll("ping", 4, kMinute);  // goes on while no stop is requested
  char buffer[16];
  test::StopWhen stopper(AfterAMoment(), [this] { stop.request_stop(); });
  EXPECT_THROW(client->Receive(buffer, sizeof buffer, kMinute), EConnectionStopped);
  EXPECT_TRUE(client->IsOpen());
}

TEST_F(StoppableSocketTest, AStopFromAnotherThreadEndsTheWaitForRoomToSend) {
  const std::string block(65536, 'x');
  test::StopWhen stopper(AfterAMoment(), [this] { stop.request_stop(); });
  // The peer reads nothing, so the buffers fill up and the send waits.
  EXPECT_THROW(
      {
        for (;;) client->SendAll(block.data(), block.size(), kMinute);
      },
      EConnectionStopped);
}

TEST_F(StoppableSocketTest, AfterAStopEveryOperationRaisesAndCloseStillWorks) {
  ASSERT_EQ(test::SendSome(peer, "data", 4), 4);  // something to read, room to send
  ASSERT_TRUE(client->WaitReadable(kMinute));
  stop.request_stop();
  char buffer[16];
  EXPECT_THROW(client->Receive(buffer, sizeof buffer, kMinute), EConnectionStopped);
  EXPECT_THROW(client->TryReceive(buffer, sizeof buffer), EConnectionStopped);
  EXPECT_THROW(client->TrySend("x", 1), EConnectionStopped);
  EXPECT_THROW(client->SendAll("x", 1, kMinute), EConnectionStopped);
  EXPECT_THROW((void)client->WaitReadable(kMinute), EConnectionStopped);
  EXPECT_THROW((void)client->WaitWritable(kMinute), EConnectionStopped);
  client->Close();
  EXPECT_FALSE(client->IsOpen());
}

TEST(SocketTest, AStopEndsTheWaitForAConnection) {
  if (!test::FullAcceptQueueDropsRequests())
    GTEST_SKIP() << "this system refuses connections to a full accept queue";
  test::UnansweredListener nowhere;
  const auto target = ResolveHost("127.0.0.1", nowhere.Port()).front();
  std::stop_source stop;
  {
    test::StopWhen stopper(AfterAMoment(), [&stop] { stop.request_stop(); });
    EXPECT_THROW(Socket::Connect(target, 60000, stop.get_token()), EConnectionStopped);
  }
  // A stop requested already: no attempt at all.
  EXPECT_THROW(Socket::Connect(target, 60000, stop.get_token()), EConnectionStopped);
}

TEST(SocketTest, UnknownHostIsASocketError) {
  EXPECT_THROW(ResolveHost("name with blanks.invalid", 80), EIdSocketError);
}

}  // namespace
}  // namespace kld::platform
