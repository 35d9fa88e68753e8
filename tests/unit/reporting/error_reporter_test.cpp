/*
 * Checks TQBErrorReporter::WriteReport against a fake clock, a fake machine, a scratch log and a
 * scripted fraction source. The identifier in each report's name is fixed except for its last
 * part, a suffix set by a drawn fraction. The tests cover the folder the reporter creates, the
 * file content and its mode, and returning "" on failure. They also cover redrawing a suffix that
 * is taken or was already handed out in the same second, pruning to at most 200 waiting reports,
 * and two threads writing at once.
 */
#include "reporting/error_reporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "reporting/reporting_test_support.h"
#include "support/file_mode.h"

namespace kld {
namespace {

namespace fs = std::filesystem;
using test::FakeMachine;
using test::ReadBytes;
using test::ScratchFolder;
using test::ScratchLog;
using test::ServiceAppInfo;

// The name of the first report drawn with a fraction of 0.5 at the fixture clock's second; its
// last part, 1536, is the suffix that 0.5 gives.
constexpr char kReportName[] = "err_vodizedazadad2_3.0.28.0_20261208.041502.1536.qberror";

// Hands out the given fractions in turn, then 0.
TFractionSource Fractions(std::vector<double> values) {
  // The queue sits behind a shared pointer, so every copy of the returned function draws from the
  // same list; once the list is used up, each call returns 0.0.
  auto queue = std::make_shared<std::deque<double>>(values.begin(), values.end());
  return [queue] {
    if (queue->empty()) return 0.0;
    const double next = queue->front();
    queue->pop_front();
    return next;
  };
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ReportsIn(const std::string& folder) {
  std::vector<std::string> reports;
  for (const std::string& name : NamesIn(folder)) {
    // Eight is the length of ".qberror"; a name that is only ".qberror" does not count, and
    // neither do temporary files or logs.
    if (name.size() > 8 && name.substr(name.size() - 8) == ".qberror") reports.push_back(name);
  }
  return reports;
}

class ErrorReporterTest : public ::testing::Test {
 protected:
  // The fraction source decides each report's suffix; the clock, machine and log come from the
  // fixture, so the rest of the name is fixed.
  TQBErrorReporter Reporter(const std::string& folder, TFractionSource random) {
    return TQBErrorReporter(folder, clock, machine, log.Log(), std::move(random));
  }

  ScratchFolder scratch{"kld-reports"};
  test::FakeClock clock{test::MakeTime(2026, 12, 8, 4, 15, 2)};
  FakeMachine machine;
  ScratchLog log;
};

TEST_F(ErrorReporterTest, WritesTheWholeReportUnderItsIdentifierInAFolderItCreates) {
  const std::string folder = scratch / "inst/logs";
  TQBErrorReporter reporter = Reporter(folder, Fractions({0.5}));
  // The message carries UTF-8 characters and a '<', so the ASCII check below has something to
  // catch.
  const std::optional<TReportedException> error = TReportedException{"EAudioUploadError", "caf\xC3\xA9 < 5 \xE2\x82\xAC"};

  const std::string path = reporter.WriteReport(error, "Process", ServiceAppInfo());

  // The returned path joins the folder and the name with the platform's separator, although the
  // nested folder did not exist beforehand.
  EXPECT_EQ(folder + test::NativePath("/") + kReportName, path);
  EXPECT_EQ(std::vector<std::string>{kReportName}, NamesIn(folder)) << "no temporary file stays";
  const std::string text = ReadBytes(path);
  // The file equals the serializer's output for the same error, origin, identifier and app info,
  // so WriteReport adds nothing of its own.
  EXPECT_EQ(SerializeErrorReport(BuildErrorReport(
                error, "Process", "err_vodizedazadad2_3.0.28.0_20261208.041502.1536", ServiceAppInfo(), machine)),
            text);
  // Every byte of the written file is below 0x80, even though the message held multi-byte UTF-8.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ErrorReporterTest, TakesTheClassAndMessageOfACaughtException) {
  TQBErrorReporter reporter = Reporter(scratch.Path(), Fractions({0.5}));
  // A caught std::exception supplies its type name as the class and its what() text as the
  // message.
  const std::string path = reporter.WriteReport(std::runtime_error("disk gone"), "", ServiceAppInfo());
  const std::string text = ReadBytes(path);
  EXPECT_NE(std::string::npos, text.find("  <message>disk gone</message>\r\n  <class>std::runtime_error</class>\r\n"
                                         "  <error-uniqueid>"));
}

// A report names the account and the failure: not for every user.
TEST_F(ErrorReporterTest, AReportIsKeptFromOtherUsers) {
  // With the umask cleared, a mode of 0640 can only come from the reporter setting it itself.
  const test::ScopedUmask umask(0);
  TQBErrorReporter reporter = Reporter(scratch.Path(), Fractions({0.5}));
  const std::string path = reporter.WriteReport(TReportedException{"E", "secret"}, "", ServiceAppInfo());
  ASSERT_EQ(scratch / kReportName, path);
  EXPECT_EQ(test::PermissionsOf(path), 0640);
}

TEST_F(ErrorReporterTest, ASecondReportOfTheSameNameDrawsAnotherSuffix) {
  // The second report draws 0.5 and finds suffix 1536 taken, then draws again: 0.25 gives 1280.
  TQBErrorReporter reporter = Reporter(scratch.Path(), Fractions({0.5, 0.5, 0.25}));
  const std::string first = reporter.WriteReport(TReportedException{"E", "first"}, "", ServiceAppInfo());
  const std::string second = reporter.WriteReport(TReportedException{"E", "second"}, "", ServiceAppInfo());

  const std::string secondId = "err_vodizedazadad2_3.0.28.0_20261208.041502.1280";
  EXPECT_EQ(scratch / kReportName, first);
  EXPECT_EQ(scratch / (secondId + ".qberror"), second);
  EXPECT_NE(std::string::npos, ReadBytes(first).find("<message>first</message>"));
  const std::string secondText = ReadBytes(second);
  EXPECT_NE(std::string::npos, secondText.find("<message>second</message>"));
  EXPECT_NE(std::string::npos, secondText.find("<error-uniqueid>" + secondId + "</error-uniqueid>"));
  // There are exactly two files, so the first report was not overwritten.
  EXPECT_EQ(2u, NamesIn(scratch.Path()).size());
}

// A report sent and deleted within its second leaves its name free on the
// disk; the next report of that second still gets a name of its own, so the
// server never receives two reports of one name. A new second frees the
// suffix again.
TEST_F(ErrorReporterTest, ANameIsNeverGivenTwiceEvenAfterItsReportLeft) {
  TQBErrorReporter reporter = Reporter(scratch.Path(), Fractions({0.5, 0.5, 0.25, 0.5}));
  const std::string first = reporter.WriteReport(TReportedException{"E", "first"}, "", ServiceAppInfo());
  ASSERT_EQ(scratch / kReportName, first);
  // Deleting the file frees the name on disk, yet within the same second 1536 still counts as
  // given, so the next draw of 0.5 is refused.
  std::filesystem::remove(first);
  const std::string second = reporter.WriteReport(TReportedException{"E", "second"}, "", ServiceAppInfo());
  EXPECT_EQ(scratch / "err_vodizedazadad2_3.0.28.0_20261208.041502.1280.qberror", second);
  // In the next second, a draw of 0.5 gives suffix 1536 again.
  clock.Set(test::MakeTime(2026, 12, 8, 4, 15, 3));
  const std::string third = reporter.WriteReport(TReportedException{"E", "third"}, "", ServiceAppInfo());
  EXPECT_EQ(scratch / "err_vodizedazadad2_3.0.28.0_20261208.041503.1536.qberror", third);
}

TEST_F(ErrorReporterTest, ReturnsNothingWhenTheFolderCannotBeMade) {
  // A file stands where a folder of the path should be, so the folder cannot be made; WriteReport
  // returns "" instead of raising and leaves the file untouched.
  const std::string blocker = scratch.Write("blocker", "a file, not a folder");
  TQBErrorReporter reporter = Reporter(blocker + test::NativePath("/logs"), Fractions({0.5}));
  EXPECT_EQ("", reporter.WriteReport(TReportedException{"E", "lost"}, "", ServiceAppInfo()));
  EXPECT_EQ("a file, not a folder", ReadBytes(blocker));
}

struct BoundCase {
  size_t waiting;
  size_t dropped;
};

TEST_F(ErrorReporterTest, DeletesTheOldestReportsSoThatAtMost200Wait) {
  // Each case pairs the reports waiting with how many the new one pushes out: 199+1 makes 200 and
  // drops none, 200+1 drops 1, 203+1 drops 4, leaving 200.
  const BoundCase cases[] = {{0, 0}, {199, 0}, {200, 1}, {203, 4}};
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.waiting);
    ScratchFolder folder{"kld-report-bound"};
    ScratchLog caseLog;
    // Names run against age, so only the file times tell the oldest.
    const auto newest = fs::file_time_type::clock::now();
    std::vector<std::string> byAge;  // oldest first
    for (size_t i = 0; i < c.waiting; ++i) {
      // For i = 0 the number is the highest and the file time the oldest, so picking by name
      // instead of by file time would delete the wrong files.
      const std::string number = std::to_string(1000 + c.waiting - i);
      const std::string name = "err_old_" + number + ".qberror";
      fs::last_write_time(folder.Write(name, "old"), newest - std::chrono::minutes(c.waiting - i));
      byAge.push_back(name);
    }
    // A file that is not a report must neither count toward the 200 nor be deleted.
    folder.Write("klduploader.qlog", "not a report");
    TQBErrorReporter reporter(folder.Path(), clock, machine, caseLog.Log(), Fractions({0.5}));

    ASSERT_NE("", reporter.WriteReport(TReportedException{"E", "new"}, "", ServiceAppInfo()));

    std::vector<std::string> expected(byAge.begin() + static_cast<long>(c.dropped), byAge.end());
    expected.push_back(kReportName);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, ReportsIn(folder.Path()));
    EXPECT_EQ("not a report", ReadBytes(folder / "klduploader.qlog"));
    // A log line is written only when some reports were deleted, and it gives their count.
    const std::vector<std::string> expectedLines =
        c.dropped == 0 ? std::vector<std::string>{}
                       : std::vector<std::string>{"Error reports: deleted the " + std::to_string(c.dropped) +
                                                  " oldest, so that no more than 200 wait to be sent"};
    EXPECT_EQ(expectedLines, caseLog.Lines());
  }
}

TEST_F(ErrorReporterTest, ReportsOfTwoThreadsInOneSecondNeverReplaceEachOther) {
  // The process's generator: 60 reports of one second share 1024 suffixes,
  // so names meet more often than not.
  TQBErrorReporter reporter = Reporter(scratch.Path(), RandomFraction);
  auto writeMany = [&reporter](int thread) {
    for (int i = 0; i < 30; ++i) {
      reporter.WriteReport(TReportedException{"E", std::to_string(thread) + "/" + std::to_string(i)}, "",
                           ServiceAppInfo());
    }
  };
  // Both threads write through the one reporter at the same time.
  std::thread other(writeMany, 1);
  writeMany(0);
  other.join();

  const std::vector<std::string> reports = ReportsIn(scratch.Path());
  EXPECT_EQ(reports.size(), NamesIn(scratch.Path()).size()) << "no temporary file stays";
  std::set<std::string> messages;
  for (const std::string& name : reports) {
    const std::string text = ReadBytes(scratch / name);
    // Strips the 8 characters of ".qberror" to get the identifier the file must name as its own.
    const std::string id = name.substr(0, name.size() - 8);
    EXPECT_NE(std::string::npos, text.find("<error-uniqueid>" + id + "</error-uniqueid>")) << name;
    // 9 is the length of "<message>".
    const size_t start = text.find("<message>") + 9;
    messages.insert(text.substr(start, text.find("</message>") - start));
  }
  // Sixty distinct messages in sixty files means no report replaced another, and no name was
  // shared.
  EXPECT_EQ(60u, messages.size());
  EXPECT_EQ(60u, reports.size());
}

}  // namespace
}  // namespace kld
