/*
 * Tests TSessionLog, whose file is derived from the executable's path: a logs folder beside it and
 * a .qlog name. BeginLogSession writes a begin marker and EndLogSession an end marker; outside a
 * session nothing is written, and a vanished file is created again. Every line first passes a size
 * check. Past kLogSizeLimit, the log is renamed with .txt appended and compressed into numbered
 * archives named by LogArchiveName, whose older members move up by one, and a fresh log begins. A
 * failed archiving is told once in the growing log and retried by later lines. Threaded tests show
 * that no line is lost, exception blocks stay whole, and writers need not wait for a compression.
 */
#include "common/session_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/exceptions.h"
#include "common/log_archive.h"
#include "common/log_test_support.h"
#include "support/file_mode.h"

namespace kld {
namespace {

using test::ReadBytes;
using test::WriteBytes;

// 8 December 2026 (a Tuesday), 03:50:17.042.
const TDateTime kNow = test::MakeTime(2026, 12, 8, 3, 50, 17, 42);
// The stamp is the weekday, a two-digit year, month and day, the time to the millisecond, and two
// blanks. It is prefixed to each line while stamping is on.
const std::string kStamp = "Tue 26/12/08 03:50:17.042  ";

// ClassName returns the text the sender was built with, even nullptr, so LogFor's tag can be
// checked for a named and a nameless sender.
class Sender : public TObject {
 public:
  explicit Sender(const char* name) : FName(name) {}
  const char* ClassName() const noexcept override { return FName; }

 private:
  const char* FName;
};

// What follows the old log's text in text, so that a failing comparison
// shows the few lines that matter, not two logs of five megabytes.
std::string After(const std::string& old, const std::string& text) {
  // compare(0, old.size(), old) tests that text starts with old. If it does not, only the size is
  // returned, which keeps the failure message short.
  if (text.compare(0, old.size(), old) != 0)
    return "<" + std::to_string(text.size()) + " bytes that do not start with the old log>";
  return text.substr(old.size());
}

class SessionLogTest : public ::testing::Test {
 protected:
  std::string Content() const { return ReadBytes(FLogFile); }
  std::vector<std::string> Lines() const { return SplitLines(Content()); }

  test::ScratchFolder FFolder;
  test::FakeClock FClock{kNow};
  TSessionLog FLog;
  // The executable is never created; its path alone yields FLogFile in a logs folder beside it.
  std::string FExecutable = FFolder / "klduploader";
  std::string FLogFile = FFolder / "logs/klduploader.qlog";
};

// The part after the name's first dot is replaced when it has exactly three characters. "v1.2.3"
// counts "2.3" as three, while ".x" and ".exe1" stay and get .qlog appended.
TEST(LogFileNameFor, ReplacesAThreeCharacterExtensionOrAppends) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/klduploader/klduploader", "/opt/klduploader/logs/klduploader.qlog"},
      {"/app/KLDUploader.exe", "/app/logs/KLDUploader.qlog"},
      {"/app/tool.bin", "/app/logs/tool.qlog"},
      {"/app/tool.x", "/app/logs/tool.x.qlog"},
      {"/app/tool.exe1", "/app/logs/tool.exe1.qlog"},
      {"/app/v1.2.3", "/app/logs/v1.qlog"},
  };
  // Written with "/", run with the platform's delimiter.
  for (const auto& [executable, expected] : cases)
    EXPECT_EQ(LogFileNameFor(test::NativePath(executable)), test::NativePath(expected)) << executable;
}

TEST_F(SessionLogTest, LineForms) {
  FLog.BeginLogSession(FClock, FExecutable);
  const Sender uploader("TaudioUploader");
  const Sender nameless(nullptr);
  // The tag holds the class name and the sender's address cut to 32 bits, printed as signed
  // decimal.
  const std::string uploaderTag =
      "[TaudioUploader @" + std::to_string(static_cast<int32_t>(reinterpret_cast<uintptr_t>(&uploader))) + "]";
  struct Case {
    bool stamped;
    std::function<void()> write;
    std::vector<std::string> expected;  // without the stamp
  };
  // LogFor writes "[nil]" both for no sender and for a sender without a class name. LogException
  // writes five lines, each stamped on its own.
  const Case cases[] = {
      {true, [&] { FLog.LogLine("EXE starting, version 1.0.0.0"); }, {"EXE starting, version 1.0.0.0"}},
      {false, [&] { FLog.LogLine("plain"); }, {"plain"}},
      {true, [&] { FLog.LogLine(""); }, {""}},
      {false, [&] { FLog.LogLine(""); }, {""}},
      {true, [&] { FLog.LogFor(&uploader, "Uploading"); }, {uploaderTag + " Uploading"}},
      {true, [&] { FLog.LogFor(nullptr, "x"); }, {"[nil] x"}},
      {false, [&] { FLog.LogFor(&nameless, "x"); }, {"[nil] x"}},
      {true, [&] { FLog.LogException(EFOpenError("Cannot open file"), "doProcess"); },
       {"--- EXCEPTION ---", "An error ocurred in: doProcess", "class: EFOpenError", "mesg.: Cannot open file",
        "-----------------"}},
      {false, [&] { FLog.LogException(std::runtime_error("boom"), "thread"); },
       {"--- EXCEPTION ---", "An error ocurred in: thread", "class: std::runtime_error", "mesg.: boom",
        "-----------------"}},
  };
  for (const Case& c : cases) {
    // Only the bytes this case appended are compared.
    const size_t before = Content().size();
    FLog.SetStampLines(c.stamped);
    c.write();
    std::string expected;
    for (const std::string& line : c.expected) expected += (c.stamped ? kStamp : "") + line + "\r\n";
    EXPECT_EQ(Content().substr(before), expected);
  }
}

TEST_F(SessionLogTest, TwoSessionsAppendWithTheirMarkers) {
  FLog.BeginLogSession(FClock, FExecutable);
  EXPECT_EQ(FLog.LogFileName(), FLogFile);
  FLog.SetStampLines(true);
  FLog.LogLine("first run");
  FClock.Set(test::MakeTime(2026, 12, 8, 4, 12, 55, 999));
  // EndLogSession clears the file name and turns stamping off, and the next line is dropped.
  FLog.EndLogSession();
  EXPECT_EQ(FLog.LogFileName(), "");
  EXPECT_FALSE(FLog.StampLines());
  FLog.LogLine("between sessions goes nowhere");

  FClock.Set(test::MakeTime(2027, 1, 2, 13, 4, 5, 0));
  FLog.SetStampLines(true);
  // BeginLogSession turns stamping off again, even when it was set just before, so the second
  // run's line has no stamp.
  FLog.BeginLogSession(FClock, FExecutable);
  EXPECT_FALSE(FLog.StampLines());
  FLog.LogLine("second run");
  FLog.EndLogSession();

  // Markers show the clock's time to the second and are never stamped. The end marker reads the
  // clock when EndLogSession runs.
  EXPECT_EQ(Content(),
            "[SESSION BEGIN - 2026/12/08 03:50:17]\r\n" + kStamp + "first run\r\n" +
                "[SESSION END - 2026/12/08 04:12:55]\r\n"
                "[SESSION BEGIN - 2027/01/02 13:04:05]\r\n"
                "second run\r\n"
                "[SESSION END - 2027/01/02 13:04:05]\r\n");
}

TEST_F(SessionLogTest, NothingIsWrittenBeforeTheSession) {
  FLog.LogLine("too early");
  // Before any session, CreateLogFile leaves no name and makes no logs folder.
  FLog.CreateLogFile();
  EXPECT_EQ(FLog.LogFileName(), "");
  EXPECT_FALSE(std::filesystem::exists(FFolder / "logs"));
}

TEST_F(SessionLogTest, MissingLogsFolderIsCreatedWithItsParents) {
  FLog.BeginLogSession(FClock, FFolder / "a/b/klduploader");
  EXPECT_EQ(ReadBytes(FFolder / "a/b/logs/klduploader.qlog"), "[SESSION BEGIN - 2026/12/08 03:50:17]\r\n");
}

TEST_F(SessionLogTest, VanishedLogIsCreatedAgain) {
  FLog.BeginLogSession(FClock, FExecutable);
  FLog.LogLine("before");
  // The next line creates the file again, without a begin marker and without the earlier lines.
  std::filesystem::remove_all(FFolder / "logs");
  FLog.LogLine("after");
  EXPECT_EQ(Content(), "after\r\n");
}

TEST_F(SessionLogTest, UnwritableLogDropsLinesSilently) {
  WriteBytes(FFolder / "afile", "a regular file");
  // afile is a regular file, so no logs folder can be made under it. Every call must swallow that
  // failure and leave afile unchanged.
  const std::string executable = FFolder / "afile/klduploader";
  EXPECT_NO_THROW(FLog.BeginLogSession(FClock, executable));
  EXPECT_NO_THROW(FLog.LogLine("lost"));
  EXPECT_NO_THROW(FLog.LogException(std::runtime_error("lost"), "here"));
  EXPECT_NO_THROW(FLog.EndLogSession());
  EXPECT_EQ(ReadBytes(FFolder / "afile"), "a regular file");
}

struct SizeCase {
  int64_t size;
  bool archived;
};

class SessionLogSize : public SessionLogTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SessionLogSize, LogOverTheLimitIsArchivedBeforeTheLine) {
  FLog.BeginLogSession(FClock, FExecutable);
  // The old text overwrites the file after the session began, so the size check looks at the file
  // as it is when the line is written.
  const std::string old = test::FillerText(static_cast<size_t>(GetParam().size));
  WriteBytes(FLogFile, old);
  FLog.LogLine("trigger");

  const std::string archive = LogArchiveName(FLogFile, 0);
  // At exactly kLogSizeLimit the log grows on, while one byte more archives it. The trigger line
  // then goes into the fresh log, and the archive entry is named after the renamed FLogFile +
  // ".txt".
  if (GetParam().archived) {
    EXPECT_EQ(Content(), "trigger\r\n");
    const test::PackageImage p = test::ReadPackage(archive);
    EXPECT_EQ(p.Value(FLogFile + ".txt\\size"), std::to_string(GetParam().size));
    EXPECT_EQ(p.EntryAt(54), old);
  } else {
    EXPECT_EQ(Content(), old + "trigger\r\n");
    EXPECT_FALSE(std::filesystem::exists(archive));
  }
}

INSTANTIATE_TEST_SUITE_P(Limit, SessionLogSize,
                         ::testing::Values(SizeCase{kLogSizeLimit, false}, SizeCase{kLogSizeLimit + 1, true}));

// An inherited log past the limit is archived already by BeginLogSession. The fresh file then
// holds only the begin marker, and no .txt file remains.
TEST_F(SessionLogTest, FirstArchivingLeavesTheFreshLogAndOneArchive) {
  std::filesystem::create_directory(FFolder / "logs");
  const std::string inherited = test::FillerText(kLogSizeLimit + 100);
  WriteBytes(FLogFile, inherited);
  FLog.BeginLogSession(FClock, FExecutable);

  EXPECT_EQ(Content(), "[SESSION BEGIN - 2026/12/08 03:50:17]\r\n");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(FFolder / "logs"))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"klduploader.qlog", "klduploader.qlog.0.qbz"}));
  EXPECT_EQ(test::ReadPackage(LogArchiveName(FLogFile, 0)).EntryAt(54), inherited);
}

TEST_F(SessionLogTest, LogThatCannotBeSetAsideIsArchivedByALaterLine) {
  FLog.BeginLogSession(FClock, FExecutable);
  const std::string old = test::FillerText(kLogSizeLimit + 1);
  WriteBytes(FLogFile, old);
  // A folder with the set-aside name makes the rename fail.
  std::filesystem::create_directory(FLogFile + ".txt");

  FLog.LogLine("kept in the old file");
  const std::string told = "Log archiving failed, the log grows on: EInOutError: The log cannot be "
                           "archived: it cannot be renamed to " + FLogFile + ".txt\r\n";
  // The line stays in the old file, followed by one unstamped line saying why archiving failed.
  EXPECT_EQ(After(old, Content()), "kept in the old file\r\n" + told);
  EXPECT_FALSE(std::filesystem::exists(LogArchiveName(FLogFile, 0)));

  // Once the obstacle is gone, the next line archives the old file, which by then holds the line
  // and the failure message.
  std::filesystem::remove(FLogFile + ".txt");
  FLog.LogLine("first of the fresh file");
  EXPECT_EQ(Content(), "first of the fresh file\r\n");
  EXPECT_EQ(After(old, test::ReadPackage(LogArchiveName(FLogFile, 0)).EntryAt(54)),
            "kept in the old file\r\n" + told);
}

// A log set aside by an archiving that failed later (or was cut off) is
// older than the live one: the next archiving keeps it as the archive
// before the live log's.
TEST_F(SessionLogTest, ASetAsideLogLeftBehindIsArchivedByTheNextArchiving) {
  FLog.BeginLogSession(FClock, FExecutable);
  const std::string old = test::FillerText(kLogSizeLimit + 1);
  WriteBytes(FLogFile, old);
  WriteBytes(FLogFile + ".txt", "left by a failed run\r\n");

  FLog.LogLine("first of the fresh file");
  EXPECT_EQ(Content(), "first of the fresh file\r\n");
  EXPECT_FALSE(std::filesystem::exists(FLogFile + ".txt"));
  // The leftover .txt becomes archive 1, and the live log becomes archive 0.
  EXPECT_EQ(test::ReadPackage(LogArchiveName(FLogFile, 1)).EntryAt(54), "left by a failed run\r\n");
  EXPECT_TRUE(test::ReadPackage(LogArchiveName(FLogFile, 0)).EntryAt(54) == old);
}

// An archive in the way stops the archiving before anything is touched;
// the log grows on, says why once (not with every line), and is archived
// by the first line after the obstacle has gone. A later failure is told
// again.
TEST_F(SessionLogTest, AFailedArchivingIsToldOnceAndTriedAgainByLaterLines) {
  FLog.BeginLogSession(FClock, FExecutable);
  const std::string old = test::FillerText(kLogSizeLimit + 1);
  WriteBytes(FLogFile, old);
  WriteBytes(LogArchiveName(FLogFile, 0), "archive 0");
  // Archive 0 exists and a folder sits in the place of archive 1, so archive 0 cannot move up.
  std::filesystem::create_directory(LogArchiveName(FLogFile, 1));

  // Three writes follow, but only the first is followed by the failure message.
  FLog.LogLine("one");
  FLog.LogLine("two");
  FLog.LogException(std::runtime_error("three"), "here");
  const std::string told = "Log archiving failed, the log grows on: EInOutError: The log cannot be "
                           "archived: " + LogArchiveName(FLogFile, 1) + " is in the way\r\n";
  const std::string grown = "one\r\n" + told + "two\r\n--- EXCEPTION ---\r\n"
                            "An error ocurred in: here\r\nclass: std::runtime_error\r\n"
                            "mesg.: three\r\n-----------------\r\n";
  EXPECT_EQ(After(old, Content()), grown);
  // Archive 0 is untouched, so the archiving stopped before any rename.
  EXPECT_EQ(ReadBytes(LogArchiveName(FLogFile, 0)), "archive 0");

  std::filesystem::remove(LogArchiveName(FLogFile, 1));
  FLog.LogLine("fresh");
  EXPECT_EQ(Content(), "fresh\r\n");
  EXPECT_EQ(After(old, test::ReadPackage(LogArchiveName(FLogFile, 0)).EntryAt(54)), grown);
  // After the retry succeeds, the former archive 0 is number 1.
  EXPECT_EQ(ReadBytes(LogArchiveName(FLogFile, 1)), "archive 0");

  WriteBytes(FLogFile, old);
  // Archives 0 and 1 now exist, so the obstacle goes at 2. The message is told again, naming
  // archive 2.
  std::filesystem::create_directory(LogArchiveName(FLogFile, 2));
  FLog.LogLine("again");
  EXPECT_EQ(After(old, Content()), "again\r\n" + ReplaceAll(told, ".1.qbz", ".2.qbz"));
}

// Lines may name accounts and servers: the live log and its archives are
// readable by the owner's group but not by every user, whatever the umask
// lets through.
TEST_F(SessionLogTest, TheLogAndItsArchivesAreKeptFromOtherUsers) {
  // With a zero umask, 0640 must come from the permissions the log sets itself.
  const test::ScopedUmask umask(0);
  FLog.BeginLogSession(FClock, FExecutable);
  EXPECT_EQ(test::PermissionsOf(FLogFile), 0640);
  WriteBytes(FLogFile, test::FillerText(kLogSizeLimit + 1));
  FLog.LogLine("first of the fresh file");
  EXPECT_EQ(Content(), "first of the fresh file\r\n");
  EXPECT_EQ(test::PermissionsOf(LogArchiveName(FLogFile, 0)), 0640);
  EXPECT_EQ(test::PermissionsOf(FLogFile), 0640);
}

// Runs threads x lines writers, each line naming its thread and number, and
// returns every line they were expected to write.
std::set<std::string> WriteConcurrently(TSessionLog& log, int threads, int lines) {
  std::set<std::string> expected;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    for (int n = 0; n < lines; ++n) expected.insert("writer " + std::to_string(t) + " line " + std::to_string(n));
    // Each writer copies its own t and shares the log by reference.
    writers.emplace_back([&log, t, lines] {
      for (int n = 0; n < lines; ++n) log.LogLine("writer " + std::to_string(t) + " line " + std::to_string(n));
    });
  }
  for (std::thread& writer : writers) writer.join();
  return expected;
}

TEST_F(SessionLogTest, ConcurrentWritersLoseNoLine) {
  FLog.BeginLogSession(FClock, FExecutable);
  const std::set<std::string> expected = WriteConcurrently(FLog, 8, 250);
  std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  // Equal counts and equal sets mean each line appears exactly once, so a duplicate cannot hide a
  // lost line.
  lines.erase(lines.begin());  // the begin marker
  EXPECT_EQ(lines.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
}

TEST_F(SessionLogTest, ConcurrentWritersLoseNoLineWhileTheLogIsArchived) {
  FLog.BeginLogSession(FClock, FExecutable);
  // At exactly the limit, the first line pushes the log past it and a later line archives it, so
  // lines end up split between archive 0 and the live log.
  const std::string old = test::FillerText(kLogSizeLimit);
  WriteBytes(FLogFile, old);
  const std::set<std::string> expected = WriteConcurrently(FLog, 4, 100);

  const std::string archived = test::ReadPackage(LogArchiveName(FLogFile, 0)).EntryAt(54);
  ASSERT_EQ(archived.substr(0, old.size()), old);
  // The archive lines after the old text and the live log's lines together must be every expected
  // line, each once.
  std::vector<std::string> lines = SplitLines(archived.substr(old.size()));
  const std::vector<std::string> live = Lines();
  lines.insert(lines.end(), live.begin(), live.end());
  EXPECT_EQ(lines.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
}

// A clock whose Now() waits, once closed, until it is opened again: it holds
// the archiving thread inside the compression (the package is stamped by
// it) for as long as the test wants.
class GateClock : public platform::Clock {
 public:
  explicit GateClock(TDateTime now) : FNow(now) {}
  // Each call counts itself as waiting and notifies before it blocks, which is what WaitForWaiter
  // watches for.
  TDateTime Now() override {
    std::unique_lock lock(FLock);
    ++FWaiting;
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return FOpen; });
    --FWaiting;
    return FNow;
  }
  int64_t Monotonic() override { return 0; }
  void Sleep(int) override {}
  uint32_t TickCount() override { return 0; }
  void Close() { Set(false); }
  void Open() { Set(true); }
  // Waits (at most a minute, a guard against hanging) until a thread waits.
  bool WaitForWaiter() {
    std::unique_lock lock(FLock);
    // This returns false if no thread has waited within the minute.
    return FChanged.wait_for(lock, std::chrono::minutes(1), [this] { return FWaiting > 0; });
  }

 private:
  void Set(bool open) {
    const std::lock_guard lock(FLock);
    FOpen = open;
    FChanged.notify_all();
  }
  std::mutex FLock;
  std::condition_variable FChanged;
  // The gate starts open, so BeginLogSession can read the time for its marker.
  bool FOpen = true;
  int FWaiting = 0;
  const TDateTime FNow;
};

// While one thread compresses the old log, another thread's line goes into
// the fresh log at once: it does not wait for the compression.
TEST_F(SessionLogTest, OtherThreadsWriteWhileTheOldLogIsCompressed) {
  GateClock clock(kNow);
  FLog.BeginLogSession(clock, FExecutable);
  const std::string old = test::FillerText(kLogSizeLimit + 1);
  WriteBytes(FLogFile, old);
  clock.Close();
  std::thread archiver([&] { FLog.LogLine("trigger"); });
  // A thread waiting in Now means the archiver is inside the compression, with "trigger" already
  // in the fresh log.
  ASSERT_TRUE(clock.WaitForWaiter()) << "no archiving started";

  std::mutex lock;
  std::condition_variable written;
  bool done = false;
  // The other writer signals through its own flag, so the main thread can give up after a minute
  // instead of hanging.
  std::thread other([&] {
    FLog.LogLine("meanwhile");
    const std::lock_guard guard(lock);
    done = true;
    written.notify_all();
  });
  {
    std::unique_lock guard(lock);
    // Without the fix the line waits for the compression, which waits for
    // the gate: the guard ends that wait after a minute.
    EXPECT_TRUE(written.wait_for(guard, std::chrono::minutes(1), [&] { return done; }));
  }
  EXPECT_EQ(Content(), "trigger\r\nmeanwhile\r\n");
  // Opening the gate lets the compression finish, and the fresh log must stay unchanged by it.
  clock.Open();
  archiver.join();
  other.join();
  EXPECT_TRUE(test::ReadPackage(LogArchiveName(FLogFile, 0)).EntryAt(54) == old);
  EXPECT_EQ(Content(), "trigger\r\nmeanwhile\r\n");
  FLog.EndLogSession();
}

TEST_F(SessionLogTest, ExceptionBlocksOfConcurrentThreadsStayWhole) {
  FLog.BeginLogSession(FClock, FExecutable);
  constexpr int kThreads = 4, kBlocks = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([this, t] {
      for (int n = 0; n < kBlocks; ++n)
        FLog.LogException(std::runtime_error(std::to_string(n)), "thread " + std::to_string(t));
    });
  for (std::thread& writer : writers) writer.join();

  std::vector<std::string> lines = Lines();
  // One begin marker plus 5 lines for each of 4 threads times 100 blocks gives 2001 lines.
  ASSERT_EQ(lines.size(), 1u + 5u * kThreads * kBlocks);
  for (size_t at = 1; at < lines.size(); at += 5) {
    ASSERT_EQ(lines[at], "--- EXCEPTION ---") << "line " << at;
    ASSERT_EQ(lines[at + 1].rfind("An error ocurred in: thread ", 0), 0u) << "line " << at + 1;
    ASSERT_EQ(lines[at + 2], "class: std::runtime_error") << "line " << at + 2;
    ASSERT_EQ(lines[at + 3].rfind("mesg.: ", 0), 0u) << "line " << at + 3;
    ASSERT_EQ(lines[at + 4], "-----------------") << "line " << at + 4;
  }
}

TEST_F(SessionLogTest, ProcessWideFunctionsShareOneLog) {
  // These free functions act on one process-wide log, and each call below uses the session begun
  // here.
  BeginLogSession(FClock, platform::FileSystemRoots{FExecutable});
  EXPECT_EQ(LogFileName(), FLogFile);
  SetStampLines(true);
  EXPECT_TRUE(StampLines());
  LogLine("line");
  LogFor(nullptr, "tagged");
  EndLogSession();

  EXPECT_EQ(LogFileName(), "");
  // Stamping also applies to LogFor's lines, but not to the end marker.
  EXPECT_EQ(Content(), "[SESSION BEGIN - 2026/12/08 03:50:17]\r\n" + kStamp + "line\r\n" + kStamp +
                           "[nil] tagged\r\n[SESSION END - 2026/12/08 03:50:17]\r\n");
}

}  // namespace
}  // namespace kld
