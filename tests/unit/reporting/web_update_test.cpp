/*
 * Tests the single-thread web update check: the query it builds from facts about the machine and
 * the program, the bare HTTP/1.0 POST it sends, how it reads the version and blocked lines of the
 * answer into a result, and how it hands that result to the main thread. The fixture supplies a
 * FakeMachine, a TickClock whose tick count is sent as ck, a scratch log, and a loopback server
 * whose queued exchanges decide each answer. Any failure along the way, whether an unreachable
 * server, facts that cannot be gathered or a stop, leaves the result UNKNOWN. Of the failures
 * tested, only an exception of the exchange writes a log block.
 */
#include "reporting/web_update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "support/loopback_server.h"
#include "reporting/plain_http.h"
#include "reporting/reporting_test_support.h"

namespace kld {
namespace {

using test::Exchange;
using test::FakeMachine;
using test::HttpReply;
using test::LoopbackServer;
using test::WaitUntil;

// Fixes the tick count that the query sends as ck, so the expected query can spell it out; cases
// may set ticks to reach edge values.
class TickClock : public test::FakeClock {
 public:
  TickClock() : FakeClock(test::MakeTime(2026, 12, 8, 4, 15, 2)) {}
  uint32_t TickCount() override { return ticks; }
  uint32_t ticks = 123456;
};

// Blanks become hyphens, including a lone blank; every other character, even the query's own
// separators and non-ASCII bytes, is added unencoded, and an empty value adds no pair at all.
TEST(AddQueryValue, HyphensBlanksAndLeavesOutEmptyValues) {
  struct Case {
    std::string value;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Ann Lee", {"own=Ann-Lee"}},
      {"", {}},
      {" ", {"own=-"}},
      {"A&B=C?#+%", {"own=A&B=C?#+%"}},
      {"caf\xC3\xA9 x", {"own=caf\xC3\xA9-x"}},
  };
  for (const Case& c : cases) {
    TStringList pairs;
    AddQueryValue(pairs, "own", c.value);
    EXPECT_EQ(c.lines, pairs.Lines()) << c.value;
  }
}

// The head holds only the request line with the path and query, a Host taken from the URL, and a
// User-Agent naming the application id and version; there is no Content-Length and no body.
TEST(UpdateRequestHead, IsABarePostWithTwoHeaders) {
  EXPECT_EQ("POST /webupdate.php3?ck=1&own=A&B HTTP/1.0\r\n"
            "Host: update.klduploader.invalid\r\n"
            "User-Agent: Mozilla/3.0 (compatible; webupdate1thread; vodizedazadad2/3.0.28.0; d9)\r\n"
            "\r\n",
            UpdateRequestHead(PlainHttpUrl("http://update.klduploader.invalid/webupdate.php3?"), "ck=1&own=A&B",
                              "vodizedazadad2", "3.0.28.0"));
}

// Lines split on CR, LF or both, and keys match regardless of case, but only as the whole text
// before the first equals sign, so xversion does not count. blocked counts only when its value is
// exactly 1, and it then wins over a version on any line. Otherwise the first version line gives
// the result verbatim, with blanks and later equals signs included, and a missing or empty version
// gives "".
TEST(UpdateResultOfAnswer, ReadsVersionAndBlockedLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"version=3.1.0.0\r\nblocked=0\r\n", "3.1.0.0"},
      {"version=3.1.0.0\r\nblocked=1\r\n", "BLOCKED"},
      {"blocked=1\r\nversion=3.1.0.0", "BLOCKED"},
      {"BLOCKED=1", "BLOCKED"},
      {"blocked=yes\r\nversion=2", "2"},
      {"blocked=true\nversion=2", "2"},
      {"blocked= 1\rversion=2", "2"},
      {"blocked=1 \nversion=2", "2"},
      {"version=2\r\nversion=3", "2"},
      {"Version=4.0", "4.0"},
      {"version= 5 ", " 5 "},
      {"no value here\nxversion=1\nversion=a=b", "a=b"},
      {std::string("version=5\0\r\nblocked=1", 20), "5"},
      {"version=", ""},
      {"", ""},
  };
  // Streaming the body names the failing row, including the empty one.
  for (const auto& [body, result] : cases) EXPECT_EQ(result, UpdateResultOfAnswer(body)) << body;
}

class WebUpdateTest : public ::testing::Test {
 protected:
  // Runs any tasks an earlier test left on the shared main queue, so the PendingCount checks below
  // start from zero.
  void SetUp() override { platform::MainQueue().RunPendingTasks(); }

  TWebUpdateSettings Settings(const std::string& url) const {
    TWebUpdateSettings settings;
    settings.UpdateURL = url;
    settings.AppId = "vodizedazadad2";
    settings.AppVersion = "3.0.28.0";
    settings.ExeName = "vodizedazadad2.exe";
    settings.Limits.waitLimitMs = 24 * 3600 * 1000;  // a wait that runs into it hangs the test
    return settings;
  }
  std::string UpdateUrl() const { return server.Url("/webupdate.php3?"); }
  TWebUpdateServices Services() { return {machine, clock, log.Log(), platform::MainQueue()}; }
  // Builds a check with no result handler and, by default, a stop token that is never stopped;
  // tests call Execute and read Result directly.
  TQBWebUpdate1Thread Check(const std::string& url, const std::string& userName = "vodizedazadad2",
                            std::stop_token stop = {}) {
    return TQBWebUpdate1Thread(Settings(url), Services(), userName, nullptr, std::move(stop));
  }

  FakeMachine machine;
  TickClock clock;
  test::ScratchLog log;
  LoopbackServer server;
};

// The query for the fixture's facts, in the check's fixed order: ck from the tick count, then sys,
// cname, own, un, hds, exe, id and appver.
constexpr char kExampleQuery[] =
    "ck=123456&sys=Windows-XP-SP2-Professional&cname=PC01&own=Ann-Lee&un=vodizedazadad2&hds=1A2B3C4D"
    "&exe=vodizedazadad2.exe&id=vodizedazadad2&appver=3.0.28.0";

// The whole request is compared byte for byte, so the query must sit in the request line and Host
// must carry the loopback server's port.
TEST_F(WebUpdateTest, SendsTheFactsInTheQueryOfABarePost) {
  TQBWebUpdate1Thread check = Check(UpdateUrl());
  check.Execute();
  ASSERT_EQ(1u, server.Requests().size());
  EXPECT_EQ(std::string("POST /webupdate.php3?") + kExampleQuery + " HTTP/1.0\r\n"
                "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
                "User-Agent: Mozilla/3.0 (compatible; webupdate1thread; vodizedazadad2/3.0.28.0; d9)\r\n"
                "\r\n",
            server.Requests()[0].Bytes());
}

// A fact that the machine lacks drops its pair, or leaves an empty part inside sys, rather than
// failing the check.
TEST_F(WebUpdateTest, BuildsTheQueryFromTheFactsThatAreThere) {
  struct Case {
    const char* what;
    std::function<void(FakeMachine&, TickClock&, std::string& userName)> change;
    std::string query;
  };
  const std::string rest = "&un=vodizedazadad2&hds=1A2B3C4D&exe=vodizedazadad2.exe&id=vodizedazadad2&appver=3.0.28.0";
  // sys joins the version name, the service pack and the edition with hyphens, so a missing part
  // leaves its hyphen behind: without a service pack, "XP-SP2-Professional" becomes
  // "XP--Professional".
  const Case cases[] = {
      {"the example", [](auto&, auto&, auto&) {}, kExampleQuery},
      {"no service pack leaves two hyphens", [](auto& m, auto&, auto&) { m.facts.servicePackMajor = 0; },
       "ck=123456&sys=Windows-XP--Professional&cname=PC01&own=Ann-Lee" + rest},
      {"no edition leaves a trailing hyphen", [](auto& m, auto&, auto&) { m.facts.productType = 3; },
       "ck=123456&sys=Windows-XP-SP2-&cname=PC01&own=Ann-Lee" + rest},
      {"no version name starts with a hyphen",
       [](auto& m, auto&, auto&) { m.facts.family = platform::PlatformFamily::Other; },
       "ck=123456&sys=--&cname=PC01&own=Ann-Lee" + rest},
      {"an organisation is sent unencoded",
       [](auto& m, auto&, auto&) {
         // The registered organization adds a company pair after own, with its blanks hyphened and
         // the ampersand left unencoded.
         m.registry[FakeMachine::Key(test::kNtKey, "RegisteredOrganization")] = "Lee & Co";
       },
       "ck=123456&sys=Windows-XP-SP2-Professional&cname=PC01&own=Ann-Lee&company=Lee-&-Co" + rest},
      {"no user name given sends the machine's",
       [](auto&, auto&, auto& userName) { userName.clear(); },
       "ck=123456&sys=Windows-XP-SP2-Professional&cname=PC01&own=Ann-Lee&un=ann&hds=1A2B3C4D"
       "&exe=vodizedazadad2.exe&id=vodizedazadad2&appver=3.0.28.0"},
      {"no volume, no computer name, no owner",
       [](auto& m, auto&, auto&) {
         // Without a volume serial hds goes, without a computer name cname goes, and clearing the
         // registry removes the owner, so own goes too.
         m.serial.reset();
         m.computerName.clear();
         m.registry.clear();
       },
       "ck=123456&sys=Windows-XP-SP2-Professional&un=vodizedazadad2&exe=vodizedazadad2.exe&id=vodizedazadad2"
       "&appver=3.0.28.0"},
      {"the highest tick count", [](auto&, auto& c, auto&) { c.ticks = 4294967295u; },
       std::string("ck=4294967295") + (kExampleQuery + 9)},
  };
  // Each case gets a fresh machine and clock because change alters them. kExampleQuery + 9 skips
  // its first nine characters, "ck=123456", so the last case expects the highest 32-bit count
  // written out in full as an unsigned decimal.
  for (const Case& c : cases) {
    FakeMachine caseMachine;
    TickClock caseClock;
    std::string userName = "vodizedazadad2";
    c.change(caseMachine, caseClock, userName);
    TQBWebUpdate1Thread check(Settings(UpdateUrl()), {caseMachine, caseClock, log.Log(), platform::MainQueue()},
                              userName, nullptr, {});
    EXPECT_EQ(c.query, check.BuildQuery()) << c.what;
  }
}

// The status is not consulted, so a 500 that carries a version line yields that version. Any
// answer without a usable version, including a 200 with an empty version, gives UNKNOWN, although
// UpdateResultOfAnswer alone returns "" for it; none of these cases writes a log line.
TEST_F(WebUpdateTest, TurnsTheAnswerIntoTheResultWhateverItsStatus) {
  struct Case {
    Exchange exchange;
    std::string result;
  };
  const Case cases[] = {
      {{Exchange::Mode::Answer, HttpReply("200 OK", "version=3.1.0.0\r\nblocked=0\r\n")}, "3.1.0.0"},
      {{Exchange::Mode::Answer, "HTTP/1.0 200 OK\r\n\r\nversion=3.1.0.0\r\nblocked=1\r\n"}, "BLOCKED"},
      {{Exchange::Mode::AnswerKeepOpen, HttpReply("500 Internal Server Error", "version=9")}, "9"},
      {{Exchange::Mode::Answer, HttpReply("404 Not Found", "<html>gone</html>")}, "UNKNOWN"},
      {{Exchange::Mode::Answer, HttpReply("200 OK", "version=\r\n")}, "UNKNOWN"},
      {{Exchange::Mode::Answer, HttpReply("200 OK", "")}, "UNKNOWN"},
      {{Exchange::Mode::Close, ""}, "UNKNOWN"},
  };
  for (const Case& c : cases) {
    server.Enqueue(c.exchange);
    TQBWebUpdate1Thread check = Check(UpdateUrl());
    check.Execute();
    EXPECT_EQ(c.result, check.Result()) << c.exchange.reply;
  }
  EXPECT_TRUE(log.Lines().empty());
}

// Nothing listens on the unused port, so the connection fails; the result is UNKNOWN and that
// failure is not logged.
TEST_F(WebUpdateTest, AnUnreachableServerGivesUnknownWithoutALogLine) {
  TQBWebUpdate1Thread check = Check("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/webupdate.php3?");
  check.Execute();
  EXPECT_EQ("UNKNOWN", check.Result());
  EXPECT_TRUE(log.Lines().empty());
}

// The ftp URL makes the exchange throw. The exception is caught and written as a five-line block
// naming wu1thread, its class and its message, and the result stays UNKNOWN.
TEST_F(WebUpdateTest, AnExceptionOfTheExchangeIsLoggedAsWu1thread) {
  TQBWebUpdate1Thread check = Check("ftp://127.0.0.1/webupdate.php3?");
  check.Execute();
  EXPECT_EQ("UNKNOWN", check.Result());
  const std::vector<std::string> block = {"--- EXCEPTION ---", "An error ocurred in: wu1thread",
                                          "class: EIdUnknownProtocol",
                                          "mesg.: Unknown Protocol: ftp://127.0.0.1/webupdate.php3?",
                                          "-----------------"};
  EXPECT_EQ(block, log.Lines());
}

TEST_F(WebUpdateTest, FactsThatCannotBeGatheredEndTheCheckSilently) {
  // Each fact source named in machine.failing makes gathering fail, and the check returns before
  // connecting: across all three rounds the server sees no connection and the log stays empty.
  for (const char* failing : {"Version", "ComputerName", "VolumeSerial"}) {
    machine.failing = failing;
    TQBWebUpdate1Thread check = Check(UpdateUrl());
    check.Execute();
    EXPECT_EQ("UNKNOWN", check.Result()) << failing;
  }
  EXPECT_EQ(0, server.Connections());
  EXPECT_TRUE(log.Lines().empty());
}

// The Silent exchange takes the request and never answers, so only the stop can end Execute; the
// very long waitLimitMs rules out a time-out ending it instead.
TEST_F(WebUpdateTest, AStopEndsTheWaitForASilentServer) {
  server.Enqueue({Exchange::Mode::Silent, ""});
  std::stop_source stop;
  TQBWebUpdate1Thread check = Check(UpdateUrl(), "vodizedazadad2", stop.get_token());
  std::atomic<bool> done{false};
  std::thread body([&] {
    check.Execute();
    done = true;
  });
  // The stop is requested only after the request has arrived, so it is the wait for the answer
  // that gets interrupted, not the connect.
  WaitUntil([&] { return server.Requests().size() == 1; }, "the request");
  stop.request_stop();
  // If the stopped check never ends, the thread is detached before rethrowing, because destroying
  // a joinable std::thread calls std::terminate and would hide the failure.
  try {
    WaitUntil([&] { return done.load(); }, "the stopped check");
  } catch (...) {
    body.detach();
    throw;
  }
  body.join();
  EXPECT_EQ("UNKNOWN", check.Result());
}

// What the result handler saw, and on which thread.
struct Deliveries {
  std::vector<std::string> results;
  std::vector<std::thread::id> threads;
  TQBWebUpdate1Thread::TResultHandler Handler() {
    // The lambda captures this, so the Deliveries must outlive every call of the handler; each
    // case keeps it until the queue has been run.
    return [this](const std::string& result) {
      results.push_back(result);
      threads.push_back(std::this_thread::get_id());
    };
  }
};

// Start runs the check on a worker thread, which posts the delivery to the main queue instead of
// calling the handler. The handler runs only when the test thread runs that task, once, with the
// server's version, or with UNKNOWN when the connection fails.
TEST_F(WebUpdateTest, TheResultIsDeliveredOnceOnTheMainThread) {
  struct Case {
    std::string url;
    std::string result;
  };
  // A single reply is queued; only the first case's URL leads to this server.
  server.EnqueueReply(HttpReply("200 OK", "version=3.1.0.0\r\n"));
  const Case cases[] = {
      {UpdateUrl(), "3.1.0.0"},
      {"http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/webupdate.php3?", "UNKNOWN"},
  };
  for (const Case& c : cases) {
    Deliveries deliveries;
    TWorkerThreads workers;
    ASSERT_TRUE(TQBWebUpdate1Thread::Start(Settings(c.url), Services(), "vodizedazadad2", deliveries.Handler(), {},
                                           workers));
    // Waiting for exactly one pending task and then finding no result yet shows that the worker
    // did not call the handler itself.
    WaitUntil([] { return platform::MainQueue().PendingCount() == 1; }, "the hand-over");
    EXPECT_TRUE(deliveries.results.empty());
    EXPECT_EQ(1u, platform::MainQueue().RunPendingTasks());
    EXPECT_EQ(std::vector<std::string>{c.result}, deliveries.results);
    EXPECT_EQ(std::vector<std::thread::id>{std::this_thread::get_id()}, deliveries.threads);
    EXPECT_EQ(0u, platform::MainQueue().PendingCount());
    // WaitIdle confirms that the worker has ended before the next case starts.
    EXPECT_TRUE(workers.WaitIdle(std::chrono::seconds(60)));
  }
}

// DeliverResult is called from a second thread while the test thread runs the posted task; the
// handler is called once, and its exception does not escape DeliverResult.
TEST_F(WebUpdateTest, AnExceptionOfTheResultHandlerIsSwallowed) {
  int calls = 0;
  TQBWebUpdate1Thread check(Settings(UpdateUrl()), Services(), "", [&calls](const std::string&) {
    ++calls;
    throw std::runtime_error("the owner failed");
  }, {});
  bool returned = false;
  std::thread delivery([&] {
    try {
      check.DeliverResult();
      returned = true;
    } catch (...) {
    }
  });
  WaitUntil([] { return platform::MainQueue().PendingCount() == 1; }, "the hand-over");
  platform::MainQueue().RunPendingTasks();
  delivery.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(1, calls);
}

// A closed queue takes no delivery: DeliverResult returns on the test thread, and the handler is
// never called.
TEST_F(WebUpdateTest, AClosedMainQueueTakesNoResult) {
  platform::MainThreadQueue closed;
  closed.Close();
  Deliveries deliveries;
  TQBWebUpdate1Thread check(Settings(UpdateUrl()), {machine, clock, log.Log(), closed}, "", deliveries.Handler(), {});
  check.DeliverResult();
  EXPECT_TRUE(deliveries.results.empty());
}

}  // namespace
}  // namespace kld
