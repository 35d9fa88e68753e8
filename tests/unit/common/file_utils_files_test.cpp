// Listing, sizes, times, deletion and folder creation on real folders.

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "common/file_utils.h"
#include "file_utils_test_support.h"
#include "platform/process_info.h"
#include "support/test_system.h"

namespace kld {
namespace {

using test::Exists;
using test::IsFolder;
using test::PutFile;
using test::ScratchFolder;
using test::Sorted;

// The entry names of a folder in the order the file system returns them.
std::vector<std::string> ReaddirOrder(const std::string& folder) {
  // Names only, left unsorted, so the test can compare them against ListFiles' order.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

using ListFilesTest = test::ListingTreeTest;

TEST_F(ListFilesTest, StarDotStarListsEveryFileAtAnyDepth) {
  std::vector<std::string> list;
  // With *.* every file at every depth is listed, hidden ones included; folders themselves never
  // appear.
  ListFiles(out / "*.*", list, true);
  EXPECT_EQ(Sorted(list),
            Sorted({out / ".hidden.hbeat", out / "B.HBEAT", out / "a.hbeat", out / "take1.wav",
                    out / "x.hbeat/c.txt", out / "x.hbeat/d.wav", out / "x.hbeat/deeper/e.dat",
                    out / "y/f.hbeat", out / "y/z/g.wav"}));
}

TEST_F(ListFilesTest, PatternEntersOnlyMatchingSubfoldersAndListsAllTheirFiles) {
  std::vector<std::string> list;
  // x.hbeat is entered because its name matches, and all of its files are listed whatever their
  // names. y is skipped although y/f.hbeat would match the mask.
  ListFiles(out / "*.hbeat", list, true);
  EXPECT_EQ(Sorted(list), Sorted({out / ".hidden.hbeat", out / "B.HBEAT", out / "a.hbeat",
                                  out / "x.hbeat/c.txt", out / "x.hbeat/d.wav",
                                  out / "x.hbeat/deeper/e.dat"}));
}

TEST_F(ListFilesTest, BareNamesWhenFullPathsIsFalse) {
  std::vector<std::string> list;
  // Bare names drop folders too: deeper/e.dat comes back as e.dat.
  ListFiles(out / "x.hbeat/*.*", list, false);
  EXPECT_EQ(Sorted(list), Sorted({"c.txt", "d.wav", "e.dat"}));
}

// Top-level entries keep the file system's order, and a subfolder's files
// sit as one run where the subfolder was met.
TEST_F(ListFilesTest, FileSystemOrderWithSubfolderFilesInPlace) {
  // The list starts non-empty to show that ListFiles appends instead of replacing.
  std::vector<std::string> list{"kept"};
  ListFiles(out / "*.*", list, true);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), "kept");
  std::vector<std::string> expected{"kept"};
  // Builds the expected list from readdir order, expanding each subfolder through its own
  // ListFiles call at the point where it was met.
  for (const auto& name : ReaddirOrder(out.Path())) {
    if (!IsFolder(out / name)) {
      expected.push_back(out / name);
      continue;
    }
    std::vector<std::string> below;
    ListFiles(out / (name + "/*.*"), below, true);
    expected.insert(expected.end(), below.begin(), below.end());
  }
  EXPECT_EQ(list, expected);
}

TEST_F(ListFilesTest, MissingFolderAddsNothing) {
  std::vector<std::string> list{"kept"};
  ListFiles(out / "absent/*.*", list, true);
  // A file used as a folder and a mask with no match both add nothing and raise nothing.
  ListFiles(out / "take1.wav/*.*", list, true);
  ListFiles(out / "*.none", list, true);
  EXPECT_EQ(list, std::vector<std::string>{"kept"});
}

TEST(PathIsFileTest, OnlyExistingNonFolders) {
  ScratchFolder tmp;
  PutFile(tmp / "file.txt", "x");
  EXPECT_TRUE(PathIsFile(tmp / "file.txt"));
  EXPECT_FALSE(PathIsFile(tmp / "missing.txt"));
  EXPECT_FALSE(PathIsFile(tmp.DirPath()));
  // A mask is not expanded here, unlike in SizeOfFile.
  EXPECT_FALSE(PathIsFile(tmp / "*.txt"));
  EXPECT_FALSE(PathIsFile(""));
}

TEST(SizeOfFileTest, SizesAndMissing) {
  ScratchFolder tmp;
  PutFile(tmp / "empty");
  PutFile(tmp / "seven.wav", "1234567");
  EXPECT_EQ(SizeOfFile(tmp / "missing"), -1);
  EXPECT_EQ(SizeOfFile(tmp / "empty"), 0);
  EXPECT_EQ(SizeOfFile(tmp / "seven.wav"), 7);
  // A mask names the first matching entry.
  EXPECT_EQ(SizeOfFile(tmp / "*.wav"), 7);
  EXPECT_EQ(SizeOfFile(tmp / "*.none"), -1);
}

TEST(SizeOfFileTest, BeyondThirtyTwoBits) {
  ScratchFolder tmp;
  PutFile(tmp / "sparse");
  // 2^32 + 5 = 4294967301 bytes; a size kept in 32 bits would come out as 5. resize_file sets the
  // size without writing data.
  const int64_t size = (int64_t{1} << 32) + 5;
  std::filesystem::resize_file(tmp / "sparse", static_cast<uintmax_t>(size));
  EXPECT_EQ(SizeOfFile(tmp / "sparse"), size);
}

TEST(LastWriteOfTest, LocalTimeOfTheModificationTime) {
  ScratchFolder tmp;
  PutFile(tmp / "take1.wav");
  const time_t seconds = 1796701817;  // 2026-12-08 03:50:17 UTC
  ASSERT_TRUE(test::SetLastWriteTime(tmp / "take1.wav", seconds, 42000000));
  const tm local = test::LocalTimeOf(seconds);
  DateTimeParts p;
  // Built from the local calendar fields of the same second, so the check holds in any time zone;
  // the 42000000 ns set above becomes 42 ms.
  p.year = local.tm_year + 1900, p.month = local.tm_mon + 1, p.day = local.tm_mday;
  p.hour = local.tm_hour, p.minute = local.tm_min, p.second = local.tm_sec, p.millisecond = 42;

  TDateTime time = -1;
  ASSERT_TRUE(LastWriteOf(tmp / "take1.wav", time));
  // Compared as formatted text to the millisecond, so tiny floating-point differences between two
  // TDateTime encodings do not matter.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", time),
            FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", EncodeDateTime(p)));
}

TEST(LastWriteOfTest, MissingEntryLeavesTimeUntouched) {
  ScratchFolder tmp;
  // A value no file time would give, so any overwrite on failure would show.
  TDateTime time = 12345.5;
  EXPECT_FALSE(LastWriteOf(tmp / "missing", time));
  EXPECT_EQ(time, 12345.5);
}

TEST(RemoveFileTest, TrueOnlyWhenAFileWasDeleted) {
  ScratchFolder tmp;
  PutFile(tmp / "gone.txt");
  ASSERT_TRUE(std::filesystem::create_directory(tmp / "folder"));
  EXPECT_TRUE(RemoveFile(tmp / "gone.txt"));
  EXPECT_FALSE(Exists(tmp / "gone.txt"));
  EXPECT_FALSE(RemoveFile(tmp / "gone.txt"));
  // A folder is neither deleted nor reported as deleted.
  EXPECT_FALSE(RemoveFile(tmp / "folder"));
  EXPECT_TRUE(IsFolder(tmp / "folder"));
}

// What an atomic write leaves when the process ends during it is the
// temporary beside the file: its name, ".", and six characters.
TEST(IsInterruptedWriteOfTest, IsTheFilesNameAndSixCharacters) {
  const std::map<std::string, bool> cases = {
      {"a.wav.sent.Ab12Cd", true}, {"a.wav.sent.zzzzzz", true},  {"a.wav.sent", false},
      {"a.wav.sent.Ab12C", false}, {"a.wav.sent.Ab12Cde", false}, {"b.wav.sent.Ab12Cd", false},
      {"a.wav.Ab12Cd", false},     {"xa.wav.sent.Ab12Cd", false}, {"a.wav.sentxAb12Cd", false},
  };
  // Only an exact file name, a dot and exactly six characters match; five or seven characters, a
  // missing dot, another name or an extra leading character all fail.
  for (const auto& [name, expected] : cases) EXPECT_EQ(IsInterruptedWriteOf(name, "a.wav.sent"), expected) << name;
}

TEST(MakeDirPathTest, CreatesADeepChain) {
  ScratchFolder tmp;
  EXPECT_TRUE(MakeDirPath(tmp / "a/b/c/d"));
  EXPECT_TRUE(IsFolder(tmp / "a/b/c/d"));
  // Repeated and trailing delimiters create no empty components; the chain is just e/f/g.
  EXPECT_TRUE(MakeDirPath(tmp / "e/f//g///"));
  EXPECT_TRUE(IsFolder(tmp / "e/f/g"));
}

TEST(MakeDirPathTest, ExistingFolderAndRootArePresent) {
  ScratchFolder tmp;
  EXPECT_TRUE(MakeDirPath(tmp.DirPath()));
  // An existing folder, root included, counts as success rather than as a failed create.
  EXPECT_TRUE(MakeDirPath("/"));
}

TEST(MakeDirPathTest, EmptyNameRaises) {
  try {
    MakeDirPath("");
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    // An empty name raises EInOutError, unlike the failing paths below, which return false.
    EXPECT_STREQ(e.what(), "Unable to create directory");
  }
}

TEST(MakeDirPathTest, PathThroughARegularFileFails) {
  ScratchFolder tmp;
  PutFile(tmp / "afile", "x");
  // A regular file on the path fails at any depth, including the file's own path, and its content
  // is left alone.
  EXPECT_FALSE(MakeDirPath(tmp / "afile/sub/deeper"));
  EXPECT_FALSE(MakeDirPath(tmp / "afile"));
  EXPECT_EQ(test::ReadBytes(tmp / "afile"), "x");
}

TEST(FileVersionTextTest, FileWithoutVersionBlock) {
  ScratchFolder tmp;
  PutFile(tmp / "plain.bin", "no executable here");
  // A file without a version block and a missing file both give "-".
  EXPECT_EQ(FileVersionText(tmp / "plain.bin"), "-");
  EXPECT_EQ(FileVersionText(tmp / "missing.bin"), "-");
}

TEST(FileVersionTextTest, RunningExecutableCarriesTheProjectVersion) {
  EXPECT_EQ(FileVersionText(platform::ExecutablePath()), KLD_PROJECT_VERSION);
}

}  // namespace
}  // namespace kld
