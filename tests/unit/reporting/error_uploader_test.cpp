/*
 * Checks the uploading of error reports against a loopback HTTP server. It covers the boundary and
 * the exact multipart request built for one report, and a pass of TQBErrorUploader::Execute over
 * the logs folder. A pass posts each .qberror file, deletes those that got a complete answer,
 * keeps the rest and raises on unreadable files or non-http URLs. The thread tests cover
 * StartErrorUploader: the ErrorUploaderRunning flag refuses a second start until the termination
 * task the worker posts to the main queue has run, or until the worker clears the flag itself when
 * that queue is closed.
 */
#include "reporting/error_uploader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "base/exceptions.h"
#include "support/loopback_server.h"
#include "reporting/plain_http.h"
#include "reporting/reporting_test_support.h"
#include "support/test_system.h"

namespace kld {
namespace {

namespace fs = std::filesystem;
using test::Exchange;
using test::HttpReply;
using test::LoopbackServer;
using test::ReadBytes;
using test::ScratchFolder;
using test::WaitUntil;

TEST(ErrorReportBoundary, IsEightHexDigitsAndTheSuffix) {
  // Eight upper-case hex digits, zero-padded, then the suffix: 0x1a2b gives 00001A2B.
  const std::pair<uint32_t, std::string> cases[] = {
      {0, "00000000_Synapse_boundary"},
      {0x1a2b, "00001A2B_Synapse_boundary"},
      {2147483646, "7FFFFFFE_Synapse_boundary"},
  };
  for (const auto& [x, boundary] : cases) EXPECT_EQ(boundary, ErrorReportBoundary(x));
}

TEST(ErrorReportRequest, IsAMultipartPostOfTheFileUnderItsIdentifier) {
  // The content holds a CRLF and a NUL, which must pass into the body byte for byte; the explicit
  // length 8 keeps the NUL in the string.
  const std::string content("<a/>\r\n\0z", 8);
  const std::string body =
      "--0000ABCD_Synapse_boundary\r\n"
      "content-disposition: form-data; name=\"ERRORFILE\"; filename=\"err_x_1.qberror\"\r\n"
      "Content-Type: Application/octet-string\r\n"
      "\r\n" + content + "\r\n"
      "--0000ABCD_Synapse_boundary--\r\n";
  const std::string head =
      "POST /errorreport.php?id=err_x_1 HTTP/1.0\r\n"
      "Host: errors.klduploader.invalid\r\n"
      "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
      "Content-Type: multipart/form-data; boundary=0000ABCD_Synapse_boundary\r\n"
      "Content-Length: 190\r\n"
      "\r\n";
  // 190 is the body's byte count, which Content-Length must carry.
  ASSERT_EQ(190u, body.size());
  // The identifier is appended after "id=" in the URL, the Host comes from the URL, and the
  // boundary is passed in so the whole request is fixed.
  EXPECT_EQ(head + body, ErrorReportRequest(PlainHttpUrl("http://errors.klduploader.invalid/errorreport.php?id="),
                                            "err_x_1", "err_x_1.qberror", content, "0000ABCD_Synapse_boundary"));
}

class ErrorUploaderTest : public ::testing::Test {
 protected:
  TErrorUploadSettings Settings(const std::string& url) const {
    TErrorUploadSettings settings;
    settings.LogsFolder = logs.DirPath();
    settings.ErrorReportURL = url;
    settings.Limits.waitLimitMs = 24 * 3600 * 1000;  // a wait that runs into it hangs the test
    return settings;
  }
  std::string ReportUrl() const { return server.Url("/errorreport.php?id="); }
  bool Exists(const std::string& name) const { return fs::exists(logs / name); }

  ScratchFolder logs{"kld-upload-logs"};
  LoopbackServer server;
};

// The report a request carried: its identifier, checked against the file
// name, the boundary and the lengths.
std::string CheckedReportId(const test::RecordedRequest& request, const std::string& port,
                            const std::string& content) {
  std::smatch m;
  // Captures the identifier, the boundary and the stated length so the body can be rebuilt from
  // them and compared.
  const std::regex head(
      "POST /errorreport\\.php\\?id=(\\S+) HTTP/1\\.0\r\n"
      "Host: 127\\.0\\.0\\.1:" + port + "\r\n"
      "User-Agent: Mozilla/4\\.0 \\(compatible; Synapse\\)\r\n"
      "Content-Type: multipart/form-data; boundary=([0-9A-F]{8}_Synapse_boundary)\r\n"
      "Content-Length: (\\d+)\r\n\r\n");
  EXPECT_TRUE(std::regex_match(request.head, m, head)) << request.head;
  // A head that does not match yields "", which then shows up in the caller's set of identifiers.
  if (m.empty()) return "";
  const std::string id = m[1], boundary = m[2];
  EXPECT_EQ(request.body, "--" + boundary + "\r\ncontent-disposition: form-data; name=\"ERRORFILE\"; filename=\"" +
                              id + ".qberror\"\r\nContent-Type: Application/octet-string\r\n\r\n" + content +
                              "\r\n--" + boundary + "--\r\n");
  EXPECT_EQ(std::to_string(request.body.size()), m[3].str());
  return id;
}

TEST_F(ErrorUploaderTest, PostsEveryReportAndDeletesEachThatWasAnswered) {
  const std::string content = "<?xml version=\"1.0\"?>\r\n<quorbelineErrorReport/>\r\n";
  logs.Write("err_a_1.0_20261208.041502.1536.qberror", content);
  logs.Write("err_b.qberror", content);
  logs.Write("notes.txt", "not a report");
  logs.Write("err_c.1.tmp", "a report being written");
  // One report gets a 200 and the other a chunked 500; both are deleted, so any complete answer
  // counts as delivered, whatever its status.
  server.EnqueueReply(HttpReply("200 OK", "OK"));
  server.EnqueueReply("HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n4\r\noops\r\n0\r\n\r\n");

  TQBErrorUploader(Settings(ReportUrl()), {}).Execute();

  std::set<std::string> ids;
  for (const auto& request : server.Requests()) ids.insert(CheckedReportId(request, std::to_string(server.Port()), content));
  // Compared as a set because the order of posting is not pinned; the .txt file and the .tmp file
  // were never posted.
  EXPECT_EQ((std::set<std::string>{"err_a_1.0_20261208.041502.1536", "err_b"}), ids);
  EXPECT_FALSE(Exists("err_a_1.0_20261208.041502.1536.qberror"));
  EXPECT_FALSE(Exists("err_b.qberror"));
  EXPECT_TRUE(Exists("notes.txt"));
  EXPECT_TRUE(Exists("err_c.1.tmp"));
}

TEST_F(ErrorUploaderTest, KeepsAReportWhosePostDidNotCompleteAndGoesOn) {
  // Close drops the connection without an answer; Silent never answers, so the 200 ms wait limit,
  // in 50 ms slices, ends that post.
  const Exchange failures[] = {{Exchange::Mode::Close, ""}, {Exchange::Mode::Silent, ""}};
  for (const Exchange& failure : failures) {
    LoopbackServer caseServer;
    ScratchFolder caseLogs{"kld-upload-kept"};
    caseLogs.Write("err_one.qberror", "1");
    caseLogs.Write("err_two.qberror", "2");
    caseServer.Enqueue(failure);
    TErrorUploadSettings settings = Settings(caseServer.Url("/errorreport.php?id="));
    settings.LogsFolder = caseLogs.Path();
    settings.Limits.waitLimitMs = 200;
    settings.Limits.sliceMs = 50;

    TQBErrorUploader(settings, {}).Execute();

    const auto requests = caseServer.Requests();
    ASSERT_EQ(2u, requests.size());
    // The failing exchange was queued for the first connection, so whichever report was posted
    // first is kept, and the answered one is deleted.
    const std::string kept = requests[0].head.find("id=err_one ") != std::string::npos ? "err_one" : "err_two";
    const std::string sent = kept == "err_one" ? "err_two" : "err_one";
    EXPECT_TRUE(fs::exists(caseLogs / (kept + ".qberror")));
    EXPECT_FALSE(fs::exists(caseLogs / (sent + ".qberror")));
  }
}

TEST_F(ErrorUploaderTest, KeepsEveryReportWhenTheServerCannotBeReached) {
  logs.Write("err_one.qberror", "1");
  logs.Write("err_two.qberror", "2");
  // Nothing listens on the unused port, so every connection fails; Execute returns without raising
  // and both files stay.
  TQBErrorUploader(Settings("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/errorreport.php?id="), {})
      .Execute();
  EXPECT_TRUE(Exists("err_one.qberror"));
  EXPECT_TRUE(Exists("err_two.qberror"));
}

TEST_F(ErrorUploaderTest, AReportThatCannotBeReadEndsThePass) {
  const test::UnreadableEntry gone(logs / "err_gone.qberror");
  // The read failure escapes Execute as EFOpenError before any connection is made.
  EXPECT_THROW(TQBErrorUploader(Settings(ReportUrl()), {}).Execute(), EFOpenError);
  EXPECT_EQ(0, server.Connections());
}

TEST_F(ErrorUploaderTest, WithoutReportsNothingIsSent) {
  logs.Write("klduploader.qlog", "a log");
  TQBErrorUploader(Settings(ReportUrl()), {}).Execute();
  TErrorUploadSettings missing = Settings(ReportUrl());
  // A logs folder that does not exist is not an error; the pass simply finds nothing.
  missing.LogsFolder = logs / "nothing-here/";
  TQBErrorUploader(missing, {}).Execute();
  EXPECT_EQ(0, server.Connections());
}

TEST_F(ErrorUploaderTest, AStopEndsThePassAndKeepsTheReports) {
  logs.Write("err_one.qberror", "1");
  logs.Write("err_two.qberror", "2");
  // The first post is never answered, so the pass is waiting on it when the stop arrives.
  server.Enqueue({Exchange::Mode::Silent, ""});
  std::stop_source stop;
  std::atomic<bool> done{false};
  std::thread pass([&] {
    TQBErrorUploader(Settings(ReportUrl()), stop.get_token()).Execute();
    done = true;
  });
  // The stop comes only after the first post has arrived, so it must break off a wait rather than
  // prevent the start.
  WaitUntil([&] { return server.Requests().size() == 1; }, "the first post");
  stop.request_stop();
  try {
    WaitUntil([&] { return done.load(); }, "the stopped pass");
  } catch (...) {
    // On a timeout the thread is detached before rethrowing, because destroying a joinable
    // std::thread calls std::terminate.
    pass.detach();
    throw;
  }
  pass.join();
  // No second post follows the stop; the unanswered report and the unsent one are both kept.
  EXPECT_EQ(1u, server.Requests().size());
  EXPECT_TRUE(Exists("err_one.qberror"));
  EXPECT_TRUE(Exists("err_two.qberror"));
}

TEST_F(ErrorUploaderTest, AnUrlThatIsNotPlainHttpEndsThePass) {
  logs.Write("err_one.qberror", "1");
  // An https URL raises EIdUnknownProtocol, and the report stays for a later pass.
  EXPECT_THROW(TQBErrorUploader(Settings("https://127.0.0.1/errorreport.php?id="), {}).Execute(), EIdUnknownProtocol);
  EXPECT_TRUE(Exists("err_one.qberror"));
}

// The uploader threads hand their termination to the process's main queue,
// which these tests run by hand.
class ErrorUploaderThreadTest : public ErrorUploaderTest {
 protected:
  void SetUp() override {
    // Runs tasks left by earlier tests so that PendingCount counts only this test's termination,
    // and requires the flag to start out clear.
    platform::MainQueue().RunPendingTasks();
    ASSERT_FALSE(ErrorUploaderRunning.load());
  }
  // Waits for the termination handler, runs it and says whether the flag
  // was still set just before.
  bool RunTermination() {
    WaitUntil([] { return platform::MainQueue().PendingCount() == 1; }, "the termination handler");
    const bool setUntilThen = ErrorUploaderRunning.load();
    platform::MainQueue().RunPendingTasks();
    return setUntilThen;
  }

  TWorkerThreads workers;
};

TEST_F(ErrorUploaderThreadTest, OneUploaderAtATimeUntilTheMainThreadRanItsTermination) {
  logs.Write("err_one.qberror", "1");

  EXPECT_TRUE(StartErrorUploader(Settings(ReportUrl()), platform::MainQueue(), {}, workers));
  EXPECT_TRUE(ErrorUploaderRunning.load());
  EXPECT_FALSE(StartErrorUploader(Settings(ReportUrl()), platform::MainQueue(), {}, workers));

  // The flag stays set after the pass has finished, until the main queue runs the termination.
  EXPECT_TRUE(RunTermination());
  EXPECT_FALSE(ErrorUploaderRunning.load());
  EXPECT_FALSE(Exists("err_one.qberror"));
  EXPECT_EQ(1u, server.Requests().size());

  // A pass that finds no reports still posts its termination.
  EXPECT_TRUE(StartErrorUploader(Settings(ReportUrl()), platform::MainQueue(), {}, workers));
  EXPECT_TRUE(RunTermination());
  EXPECT_FALSE(ErrorUploaderRunning.load());
  // Waits for the workers so that no thread outlives the test's server and folder.
  EXPECT_TRUE(workers.WaitIdle(std::chrono::seconds(60)));
}

TEST_F(ErrorUploaderThreadTest, AClosedMainQueueLeavesTheFlagToTheThread) {
  platform::MainThreadQueue closed;
  closed.Close();
  logs.Write("err_one.qberror", "1");
  // A closed queue cannot take the termination task, so the worker thread clears the flag itself.
  EXPECT_TRUE(StartErrorUploader(Settings(ReportUrl()), closed, {}, workers));
  EXPECT_TRUE(workers.WaitIdle(std::chrono::seconds(60)));
  EXPECT_FALSE(ErrorUploaderRunning.load());
  EXPECT_FALSE(Exists("err_one.qberror"));
}

TEST_F(ErrorUploaderThreadTest, APassEndedByAnExceptionStillClearsTheFlag) {
  // The pass ends by raising EFOpenError, and its termination is still posted.
  const test::UnreadableEntry gone(logs / "err_gone.qberror");
  EXPECT_TRUE(StartErrorUploader(Settings(ReportUrl()), platform::MainQueue(), {}, workers));
  EXPECT_TRUE(RunTermination());
  EXPECT_FALSE(ErrorUploaderRunning.load());
}

}  // namespace
}  // namespace kld
