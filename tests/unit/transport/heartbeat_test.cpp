// Heartbeat files and their upload against a loopback server.

#include "transport/heartbeat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/app_info.h"
#include "common/session_log.h"
#include "platform/service_test_support.h"
#include "support/fake_clock.h"
#include "support/fixed_machine.h"
#include "support/loopback_server.h"
#include "support/scratch_folder.h"
#include "transport/server_conn_module.h"

namespace kld {
namespace {

using test::HttpReply;
using test::LoopbackServer;
using test::ScratchFolder;
using test::ReadBytes;
using test::WriteBytes;
namespace fs = std::filesystem;

// Field name and value pairs of a multipart body of text fields.
std::vector<std::pair<std::string, std::string>> TextFields(const std::string& body) {
  // Each match is one part whose disposition line is followed at once by the blank line, so only
  // text fields are taken; a value ends at its first carriage return and is returned in body
  // order.
  static const std::regex kPart("Content-Disposition: form-data; name=\"([^\"]*)\"\r\n\r\n([^\r]*)\r\n");
  std::vector<std::pair<std::string, std::string>> fields;
  for (std::sregex_iterator it(body.begin(), body.end(), kPart), end; it != end; ++it)
    fields.emplace_back((*it)[1], (*it)[2]);
  return fields;
}

// Each test gets a fresh scratch folder with an OutBox in it, a log session writing to
// logs/klduploader.qlog there (what Log reads), fixed app info and a server-connection module
// pointed at the loopback server's /app.
class HeartbeatTest : public ::testing::Test {
 protected:
  // The outbox keeps its trailing slash because the tests build file paths by appending names to
  // it.
  HeartbeatTest() : outbox(folder / "OutBox/") {
    fs::create_directories(outbox);
    SessionLog().BeginLogSession(clock, folder / "klduploader");
    SetStampLines(false);
    // These values reappear in what WriteHeartbeat writes: the app id leads the file name, and the
    // version and exe name lead the line.
    UpdateAppInfo([](TAppInfo& info) {
      info.AppVersion = "1.2.3.4";
      info.AppExeName = "klduploader";
      info.AppId = "vodizedazadad2";
    });
    module.SetServerURL(server.Url("/app"));
  }
  // Closes the session the constructor began, so the next test starts its own log.
  ~HeartbeatTest() override { EndLogSession(); }

  std::string Log() const { return ReadBytes(folder / "logs/klduploader.qlog"); }

  void Upload() {
    // A new uploader per call, so each call is one full pass over the outbox.
    TheartbeatUploader uploader(&module, outbox, clock);
    uploader.UploadHeartbeats();
  }

  ScratchFolder folder;
  test::FakeClock clock{test::MakeTime(2026, 12, 8, 3, 50, 17)};
  test::FixedMachine machine;
  std::string outbox;
  LoopbackServer server;
  platform::test::RecordingEventLog eventLog;
  // Declared after eventLog, which it is built with, so the event log exists first and is
  // destroyed last.
  TserverConnModule module{eventLog};
};

TEST_F(HeartbeatTest, WritesOneLineNamedAfterTheMachine) {
  // Given the outbox without its slash, the file still lands inside it, so the separator is added
  // by WriteHeartbeat. The name is the app id, "_pc_" and the machine name; pcname joins three of
  // the machine's names with slashes.
  WriteHeartbeat(outbox.substr(0, outbox.size() - 1), machine);
  const std::string name = outbox + "vodizedazadad2_pc_WS042.hbeat";
  EXPECT_EQ(ReadBytes(name), "version=1.2.3.4&exe=klduploader&pcname=WS042/Acme Ltd/WORKGROUP\r\n");
  EXPECT_NE(Log().find("Wrote heartbeat to " + name + "\r\n"), std::string::npos);
}

TEST_F(HeartbeatTest, WritingIntoAMissingFolderOnlyLogsTheAttempt) {
  // A folder that cannot take the file raises nothing: the attempt is logged, the success line is
  // not.
  EXPECT_NO_THROW(WriteHeartbeat(folder / "missing/folder", machine));
  EXPECT_NE(Log().find("Generating heartbeat...\r\n"), std::string::npos);
  EXPECT_EQ(Log().find("Wrote heartbeat"), std::string::npos);
}

TEST_F(HeartbeatTest, PostsTheFirstLineOfEveryHeartbeatFileAndDeletesThem) {
  // Only this file's first line is posted. The folder named like a heartbeat is read through the
  // file inside it, the empty file adds no field but is deleted, and the .wav is neither posted
  // nor touched.
  WriteBytes(outbox + "a.hbeat", "first line\r\nsecond line\r\n");
  fs::create_directories(outbox + "old.hbeat");
  WriteBytes(outbox + "old.hbeat/anything.txt", "from a folder\r\n");
  WriteBytes(outbox + "empty.hbeat", "");
  WriteBytes(outbox + "a.wav", "not a heartbeat");

  Upload();

  const test::RecordedRequest request = server.LastRequest();
  EXPECT_EQ(request.head.substr(0, request.head.find("\r\n")), "POST /app/heartbeat.php HTTP/1.0");
  EXPECT_NE(request.head.find("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"),
            std::string::npos);
  auto fields = TextFields(request.body);
  // Listing order is the file system's: compare as a set of lines, then
  // check the numbering and the closing fields.
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].first, "h0");
  EXPECT_EQ(fields[1].first, "h1");
  EXPECT_EQ(std::set<std::string>({fields[0].second, fields[1].second}),
            std::set<std::string>({"first line", "from a folder"}));
  // hc is the number of posted lines, 2 here, and dummy always closes the form.
  EXPECT_EQ(fields[2], std::make_pair(std::string("hc"), std::string("2")));
  EXPECT_EQ(fields[3], std::make_pair(std::string("dummy"), std::string("x")));
  for (const char* gone : {"a.hbeat", "empty.hbeat", "old.hbeat/anything.txt"})
    EXPECT_FALSE(fs::exists(outbox + gone)) << gone;
  EXPECT_TRUE(fs::exists(outbox + "a.wav"));
}

TEST_F(HeartbeatTest, PostsEvenWithoutHeartbeatFiles) {
  // With an empty outbox the post still goes out, carrying hc=0.
  Upload();
  EXPECT_EQ(TextFields(server.LastRequest().body),
            (std::vector<std::pair<std::string, std::string>>{{"hc", "0"}, {"dummy", "x"}}));
}

TEST_F(HeartbeatTest, FailuresAreTracedOnlyWithDebugOn) {
  struct Case {
    bool debug;
    bool reachable;
    std::string trace;
  };
  const Case cases[] = {
      {true, true, "[TCPDBG] HTTPProtocolException oops (500)\r\n"},
      {false, true, ""},
      {true, false, "[TCPDBG] Error EIdSocketError:"},
      {false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.debug) + std::to_string(c.reachable));
    // Removed each round so a trace from the previous case cannot satisfy this one.
    fs::remove(folder / "logs/klduploader.qlog");
    WriteBytes(outbox + "a.hbeat", "line\r\n");
    module.SetDebug(c.debug);
    // Port 1 on loopback has no listener, so this case fails at the connection and never reaches
    // the queued 500.
    module.SetServerURL(c.reachable ? server.Url("/") : "http://127.0.0.1:1/");
    server.EnqueueReply(HttpReply("500 Internal Server Error", "oops"));
    EXPECT_NO_THROW(Upload());
    // The heartbeat file is deleted whether the post failed with a status or with no connection at
    // all.
    EXPECT_FALSE(fs::exists(outbox + "a.hbeat"));
    if (c.trace.empty())
      EXPECT_EQ(Log().find("[TCPDBG]"), std::string::npos);
    else
      EXPECT_NE(Log().find(c.trace), std::string::npos) << Log();
    if (!c.reachable) server.Requests();  // the queued answer stays for the next case
  }
}

}  // namespace
}  // namespace kld
