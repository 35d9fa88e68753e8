/*
 * Checks log archiving. ArchiveLog sets the live log aside under its name plus ".txt", packs it
 * into archive 0, and moves older archives up one number within 0 to 6. A FakeClock fixes the
 * creation time written into the package, and ReadPackage parses a package so its index values and
 * entry can be compared. The tests cover the renumbering and a stale set-aside log left by a
 * failed run. They also cover blocked renames, where ArchiveLog throws EInOutError and leaves the
 * folder as it found it.
 */
#include "common/log_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/exceptions.h"
#include "common/log_test_support.h"

namespace kld {
namespace {

using test::ReadBytes;
using test::WriteBytes;

class LogArchiveTest : public ::testing::Test {
 protected:
  // The archive path is the log path, ".", the number and ".qbz", as ArchiveNames shows.
  std::string Archive(int n) const { return LogArchiveName(FLog, n); }
  // Distinct plain text per number, so after a run each archive's content tells which number it
  // came from.
  std::string OldArchiveText(int n) const { return "archive " + std::to_string(n); }

  // Names of everything in the logs folder.
  std::set<std::string> FolderContent() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FFolder.Path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  test::ScratchFolder FFolder;
  // A fixed time, so the package's created value can be compared exactly.
  test::FakeClock FClock{test::MakeTime(2026, 12, 8, 3, 50, 17, 42)};
  std::string FLog = FFolder / "klduploader.qlog";
};

TEST_F(LogArchiveTest, ArchiveNames) {
  EXPECT_EQ(LogArchiveName("/app/logs/x.qlog", 0), "/app/logs/x.qlog.0.qbz");
  EXPECT_EQ(LogArchiveName("/app/logs/x.qlog", 6), "/app/logs/x.qlog.6.qbz");
}

TEST_F(LogArchiveTest, NewestArchiveHoldsTheWholeLogUnderItsSetAsideName) {
  const std::string content = test::FillerText(250000) + "last line\r\n";
  WriteBytes(FLog, content);
  ASSERT_TRUE(ArchiveLog(FLog, FClock));

  EXPECT_EQ(FolderContent(), (std::set<std::string>{"klduploader.qlog.0.qbz"}));
  const test::PackageImage p = test::ReadPackage(Archive(0));
  EXPECT_EQ(p.created, FClock.Now());
  const std::string entry = FLog + ".txt";
  // The package names its single entry by the set-aside path, not by the live log's path.
  EXPECT_EQ(p.Value("files"), entry);
  EXPECT_EQ(p.Value(entry + "\\version"), "-");
  EXPECT_EQ(p.Value(entry + "\\size"), std::to_string(content.size()));
  // The index records where the entry starts, and the entry read there must equal the whole log
  // byte for byte.
  EXPECT_EQ(p.Value(entry + "\\offset"), "54");
  EXPECT_EQ(p.EntryAt(54), content);
}

struct GenerationCase {
  const char* name;
  std::vector<int> present;         // archive numbers on disk before the run
  std::map<int, int> expectedFrom;  // archive number after the run -> number before it
};

class LogArchiveGenerations : public LogArchiveTest, public ::testing::WithParamInterface<GenerationCase> {};

TEST_P(LogArchiveGenerations, MoveUpOneNumber) {
  WriteBytes(FLog, "the live log\r\n");
  for (const int n : GetParam().present) WriteBytes(Archive(n), OldArchiveText(n));
  ASSERT_TRUE(ArchiveLog(FLog, FClock));

  std::set<std::string> expectedNames{"klduploader.qlog.0.qbz"};
  for (const auto& [after, before] : GetParam().expectedFrom) {
    expectedNames.insert("klduploader.qlog." + std::to_string(after) + ".qbz");
    EXPECT_EQ(ReadBytes(Archive(after)), OldArchiveText(before)) << "archive " << after;
  }
  EXPECT_EQ(FolderContent(), expectedNames);
  EXPECT_EQ(test::ReadPackage(Archive(0)).EntryAt(54), "the live log\r\n");
}

// GapsMoveUp moves 0 and 3 to 1 and 4, with 2 still absent, so only files present move. In
// OnlyTheOldest, 6 has no higher number and is dropped. OldestMissing fills 6 from 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogArchiveGenerations,
    ::testing::Values(GenerationCase{"EmptyFolder", {}, {}},
                      GenerationCase{"AllSeven", {0, 1, 2, 3, 4, 5, 6}, {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}}},
                      GenerationCase{"GapsMoveUp", {0, 3}, {{1, 0}, {4, 3}}},
                      GenerationCase{"OnlyTheOldest", {6}, {}},
                      GenerationCase{"OldestMissing", {0, 1, 2, 3, 4, 5}, {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}}}),
    [](const ::testing::TestParamInfo<GenerationCase>& info) { return std::string(info.param.name); });

// A log set aside by a run that failed afterwards is older than the live
// log: it becomes the archive after the live log's.
TEST_F(LogArchiveTest, StaleSetAsideLogIsArchivedAsTheOlderLog) {
  // An earlier run's set-aside text is still present when the new run starts.
  WriteBytes(FLog + ".txt", "stale text of an interrupted run");
  WriteBytes(FLog, "current log");
  WriteBytes(Archive(0), OldArchiveText(0));
  ASSERT_TRUE(ArchiveLog(FLog, FClock));

  EXPECT_EQ(FolderContent(), (std::set<std::string>{"klduploader.qlog.0.qbz", "klduploader.qlog.1.qbz",
                                                    "klduploader.qlog.2.qbz"}));
  const test::PackageImage p = test::ReadPackage(Archive(0));
  EXPECT_EQ(p.EntryAt(54), "current log");
  EXPECT_EQ(p.indexLines.size(), 5u);
  EXPECT_EQ(test::ReadPackage(Archive(1)).EntryAt(54), "stale text of an interrupted run");
  // The old archive 0 moves two numbers, past both packages made in this run.
  EXPECT_EQ(ReadBytes(Archive(2)), OldArchiveText(0));
}

TEST_F(LogArchiveTest, LogThatCannotBeSetAsideLeavesEverythingInPlace) {
  // A folder where the set-aside log belongs makes the rename fail.
  std::filesystem::create_directory(FLog + ".txt");
  WriteBytes(FLog, "live");
  WriteBytes(Archive(0), OldArchiveText(0));
  WriteBytes(Archive(1), OldArchiveText(1));

  // The set-aside rename fails before anything else moves, so the log, both archives and the
  // blocking folder stay exactly as they were.
  EXPECT_THROW(ArchiveLog(FLog, FClock), EInOutError);

  EXPECT_EQ(ReadBytes(FLog), "live");
  EXPECT_EQ(ReadBytes(Archive(0)), OldArchiveText(0));
  EXPECT_EQ(ReadBytes(Archive(1)), OldArchiveText(1));
  EXPECT_EQ(FolderContent(), (std::set<std::string>{"klduploader.qlog", "klduploader.qlog.txt",
                                                    "klduploader.qlog.0.qbz", "klduploader.qlog.1.qbz"}));
}

TEST_F(LogArchiveTest, NewestArchiveThatCannotMoveUpIsNotOverwritten) {
  // A folder in the place of archive 1 keeps archive 0 where it is.
  std::filesystem::create_directory(Archive(1));
  WriteBytes(FLog, "live");
  WriteBytes(Archive(0), OldArchiveText(0));

  try {
    ArchiveLog(FLog, FClock);
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& e) {
    // The message names the path that blocks the move.
    EXPECT_EQ(e.Message(), "The log cannot be archived: " + Archive(1) + " is in the way");
  }

  EXPECT_EQ(ReadBytes(FLog), "live");
  EXPECT_EQ(ReadBytes(Archive(0)), OldArchiveText(0));
  // The live log was never set aside, so the check on archive 1 ran before the rename.
  EXPECT_FALSE(std::filesystem::exists(FLog + ".txt"));
}

// The check comes first: an archive that cannot move up (here 2, blocked by
// a folder at 3) leaves every generation where it was; none is dropped or
// renamed, the oldest included.
TEST_F(LogArchiveTest, AnArchiveInTheWayLeavesEveryGenerationUntouched) {
  WriteBytes(FLog, "live");
  for (const int n : {0, 1, 2, 4, 5, 6}) WriteBytes(Archive(n), OldArchiveText(n));
  std::filesystem::create_directory(Archive(3));
  const std::set<std::string> before = FolderContent();

  EXPECT_THROW(ArchiveLog(FLog, FClock), EInOutError);
  // StoreSetAsideLog meets the same blocked archive and throws as well, again changing nothing.
  EXPECT_THROW(StoreSetAsideLog(FLog, FClock), EInOutError);

  EXPECT_EQ(FolderContent(), before);
  EXPECT_EQ(ReadBytes(FLog), "live");
  for (const int n : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(ReadBytes(Archive(n)), OldArchiveText(n)) << n;
}

// Archives above a gap may meet an obstacle without harm: the newest still
// moves up.
TEST_F(LogArchiveTest, AnObstacleAboveAGapDoesNotStopTheRun) {
  // Archive 0 moves to 1 and nothing above it has to move, so the folder at 3 is never touched.
  WriteBytes(FLog, "live");
  WriteBytes(Archive(0), OldArchiveText(0));
  std::filesystem::create_directory(Archive(3));
  ASSERT_TRUE(ArchiveLog(FLog, FClock));
  EXPECT_EQ(ReadBytes(Archive(1)), OldArchiveText(0));
  EXPECT_EQ(test::ReadPackage(Archive(0)).EntryAt(54), "live");
  EXPECT_TRUE(std::filesystem::is_directory(Archive(3)));
}

TEST_F(LogArchiveTest, MissingLogIsNotArchived) {
  WriteBytes(Archive(0), OldArchiveText(0));
  // Without a live log, ArchiveLog returns false and renumbers nothing.
  EXPECT_FALSE(ArchiveLog(FLog, FClock));
  EXPECT_EQ(FolderContent(), (std::set<std::string>{"klduploader.qlog.0.qbz"}));
}

}  // namespace
}  // namespace kld
