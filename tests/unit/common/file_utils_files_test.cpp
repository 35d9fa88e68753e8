// Listing, sizes, times, deletion and folder creation on real folders.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "common/file_utils.h"
#include "file_utils_test_support.h"
#include "platform/process.h"

namespace kld {
namespace {

using test::Exists;
using test::IsFolder;
using test::PutFile;
using test::ScratchFolder;

// The entry names of a folder in the order the file system returns them.
std::vector<std::string> ReaddirOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class ListFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PutFile(out / "a.hbeat", "1");
    PutFile(out / "B.HBEAT", "2");
    PutFile(out / "take1.wav");
    PutFile(out / ".hidden.hbeat");
    PutFile(out / "x.hbeat/c.txt");
    PutFile(out / "x.hbeat/d.wav");
    PutFile(out / "x.hbeat/deeper/e.dat");
    PutFile(out / "y/f.hbeat");
    PutFile(out / "y/z/g.wav");
  }
  ScratchFolder out;
};

TEST_F(ListFilesTest, StarDotStarListsEveryFileAtAnyDepth) {
  std::vector<std::string> list;
  ListFiles(out / "*.*", list, true);
  EXPECT_EQ(Sorted(list),
            Sorted({out / ".hidden.hbeat", out / "B.HBEAT", out / "a.hbeat", out / "take1.wav",
                    out / "x.hbeat/c.txt", out / "x.hbeat/d.wav", out / "x.hbeat/deeper/e.dat",
                    out / "y/f.hbeat", out / "y/z/g.wav"}));
}

TEST_F(ListFilesTest, PatternEntersOnlyMatchingSubfoldersAndListsAllTheirFiles) {
  std::vector<std::string> list;
  ListFiles(out / "*.hbeat", list, true);
  EXPECT_EQ(Sorted(list), Sorted({out / ".hidden.hbeat", out / "B.HBEAT", out / "a.hbeat",
                                  out / "x.hbeat/c.txt", out / "x.hbeat/d.wav",
                                  out / "x.hbeat/deeper/e.dat"}));
}

TEST_F(ListFilesTest, BareNamesWhenFullPathsIsFalse) {
  std::vector<std::string> list;
  ListFiles(out / "x.hbeat/*.*", list, false);
  EXPECT_EQ(Sorted(list), Sorted({"c.txt", "d.wav", "e.dat"}));
}

// Top-level entries keep the file system's order, and a subfolder's files
// sit as one run where the subfolder was met.
TEST_F(ListFilesTest, FileSystemOrderWithSubfolderFilesInPlace) {
  std::vector<std::string> list{"kept"};
  ListFiles(out / "*.*", list, true);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), "kept");
  std::vector<std::string> expected{"kept"};
  for (const auto& name : ReaddirOrder(out.Path())) {
    if (!IsFolder(out / name)) {
      expected.push_back(out / name);
      continue;
    }
    std::vector<std::string> below;
    ListFiles(out / name + "/*.*", below, true);
    expected.insert(expected.end(), below.begin(), below.end());
  }
  EXPECT_EQ(list, expected);
}

// Links to folders are followed, but a folder is entered once per listing:
// a link back up the tree (a loop) and a second link to a folder already
// listed add nothing.
TEST_F(ListFilesTest, EachFolderIsEnteredOnceWhateverLinksLeadToIt) {
  std::filesystem::create_directory_symlink(out.Path(), out / "y/z/loop");
  std::filesystem::create_directory_symlink("..", out / "x.hbeat/deeper/up");
  ScratchFolder elsewhere;
  PutFile(elsewhere / "h.wav");
  std::filesystem::create_directory_symlink(elsewhere.Path(), out / "linked");
  std::filesystem::create_directory_symlink(elsewhere.Path(), out / "y/linked again");
  std::vector<std::string> list;
  ListFiles(out / "*.*", list, true);
  std::vector<std::string> names;
  for (const std::string& path : list) names.push_back(path.substr(path.rfind('/') + 1));
  EXPECT_EQ(Sorted(names), Sorted({".hidden.hbeat", "B.HBEAT", "a.hbeat", "take1.wav", "c.txt",
                                   "d.wav", "e.dat", "f.hbeat", "g.wav", "h.wav"}));
}

// The visit gives each file's folder (with its delimiter) and name apart, in
// the listing's order, links and all, and reads the file's own facts.
TEST_F(ListFilesTest, VisitingGivesTheListingsFilesInItsOrder) {
  std::filesystem::create_directory_symlink(out.Path(), out / "y/z/loop");
  for (const std::string mask : {"*.*", "*.hbeat", "y/*.*"}) {
    std::vector<std::string> listed;
    ListFiles(out / mask, listed, true);
    std::vector<std::string> visited;
    VisitFiles(out / mask, [&visited](const VisitedFile& file) {
      EXPECT_EQ(file.folder.back(), '/');
      EXPECT_EQ(file.name.find('/'), std::string::npos);
      const auto facts = file.Stat();
      const auto byPath = platform::StatPath(file.folder + file.name);
      EXPECT_TRUE(facts && byPath && facts->fileId == byPath->fileId && facts->size == byPath->size)
          << file.folder << file.name;
      visited.push_back(file.folder + file.name);
    });
    EXPECT_EQ(visited, listed) << mask;
    EXPECT_FALSE(visited.empty()) << mask;
  }
}

TEST_F(ListFilesTest, MissingFolderAddsNothing) {
  std::vector<std::string> list{"kept"};
  ListFiles(out / "absent/*.*", list, true);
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
  const int64_t size = (int64_t{1} << 32) + 5;
  ASSERT_EQ(::truncate((tmp / "sparse").c_str(), size), 0);
  EXPECT_EQ(SizeOfFile(tmp / "sparse"), size);
}

void SetModificationTime(const std::string& path, int64_t seconds, long nanoseconds) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = nanoseconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(LastWriteOfTest, LocalTimeOfTheModificationTime) {
  ScratchFolder tmp;
  PutFile(tmp / "take1.wav");
  const time_t seconds = 1796701817;  // 2026-12-08 03:50:17 UTC
  SetModificationTime(tmp / "take1.wav", seconds, 42000000);
  tm local{};
  ASSERT_NE(::localtime_r(&seconds, &local), nullptr);
  DateTimeParts p;
  p.year = local.tm_year + 1900, p.month = local.tm_mon + 1, p.day = local.tm_mday;
  p.hour = local.tm_hour, p.minute = local.tm_min, p.second = local.tm_sec, p.millisecond = 42;

  TDateTime time = -1;
  ASSERT_TRUE(LastWriteOf(tmp / "take1.wav", time));
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", time),
            FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", EncodeDateTime(p)));
}

TEST(LastWriteOfTest, MissingEntryLeavesTimeUntouched) {
  ScratchFolder tmp;
  TDateTime time = 12345.5;
  EXPECT_FALSE(LastWriteOf(tmp / "missing", time));
  EXPECT_EQ(time, 12345.5);
}

// A year beyond what local time can express cannot be converted.
TEST(LastWriteOfTest, UnconvertibleTimeRaises) {
  const std::unique_ptr<ScratchFolder> folder = test::ScratchFolderBelow("/dev/shm");
  if (!folder) GTEST_SKIP() << "no /dev/shm to hold an extreme time";
  const ScratchFolder& shm = *folder;
  PutFile(shm / "far");
  const int64_t far = int64_t{1} << 60;
  SetModificationTime(shm / "far", far, 0);
  struct stat st {};
  ASSERT_EQ(::stat((shm / "far").c_str(), &st), 0);
  if (st.st_mtim.tv_sec != far) GTEST_SKIP() << "this file system clamps file times";
  TDateTime time = 7;
  try {
    LastWriteOf(shm / "far", time);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Error illegal date or time format");
  }
  EXPECT_EQ(time, 7);
}

TEST(RemoveFileTest, TrueOnlyWhenAFileWasDeleted) {
  ScratchFolder tmp;
  PutFile(tmp / "gone.txt");
  ASSERT_TRUE(::mkdir((tmp / "folder").c_str(), 0755) == 0);
  EXPECT_TRUE(RemoveFile(tmp / "gone.txt"));
  EXPECT_FALSE(Exists(tmp / "gone.txt"));
  EXPECT_FALSE(RemoveFile(tmp / "gone.txt"));
  EXPECT_FALSE(RemoveFile(tmp / "folder"));
  EXPECT_TRUE(IsFolder(tmp / "folder"));
}

// What an atomic write leaves when the process ends during it is the
// temporary beside the file: its name and six characters. Only those go.
TEST(RemoveInterruptedWritesTest, RemovesTheTemporariesOfThatFileOnly) {
  ScratchFolder tmp;
  const std::map<std::string, bool> removed = {
      {"a.wav.sent.Ab12Cd", true}, {"a.wav.sent.zzzzzz", true},
      {"a.wav.sent", false},       {"a.wav.sent.Ab12C", false}, {"a.wav.sent.Ab12Cde", false},
      {"b.wav.sent.Ab12Cd", false}, {"a.wav.Ab12Cd", false},     {"xa.wav.sent.Ab12Cd", false},
  };
  for (const auto& [name, _] : removed) PutFile(tmp / name, "x");
  ASSERT_TRUE(::mkdir((tmp / "a.wav.sent.folder").c_str(), 0755) == 0);
  EXPECT_EQ(RemoveInterruptedWrites(tmp / "a.wav.sent"), 2);
  for (const auto& [name, gone] : removed) EXPECT_EQ(!gone, Exists(tmp / name)) << name;
  EXPECT_TRUE(IsFolder(tmp / "a.wav.sent.folder"));
  EXPECT_EQ(RemoveInterruptedWrites(tmp / "missing/a.wav.sent"), 0);
}

TEST(MakeDirPathTest, CreatesADeepChain) {
  ScratchFolder tmp;
  EXPECT_TRUE(MakeDirPath(tmp / "a/b/c/d"));
  EXPECT_TRUE(IsFolder(tmp / "a/b/c/d"));
  EXPECT_TRUE(MakeDirPath(tmp / "e/f//g///"));
  EXPECT_TRUE(IsFolder(tmp / "e/f/g"));
}

TEST(MakeDirPathTest, ExistingFolderAndRootArePresent) {
  ScratchFolder tmp;
  EXPECT_TRUE(MakeDirPath(tmp.DirPath()));
  EXPECT_TRUE(MakeDirPath("/"));
}

// Only "/" is a root: a folder right below it, or one with a short name,
// is created like any other. Run in a child process whose root is a
// scratch folder (chroot, as the tests run as root), so the real root is
// never touched; skipped where the child cannot change its root.
TEST(MakeDirPathTest, ShortNamesBelowTheRootAreCreated) {
  ScratchFolder tmp;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chroot(tmp.Path().c_str()) != 0 || ::chdir("/") != 0) ::_exit(2);
    const bool made = MakeDirPath("/q") && MakeDirPath("/r/s/") && MakeDirPath("ab") &&
                      MakeDirPath("/") && MakeDirPath("//");
    ::_exit(made ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no chroot for this test";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(IsFolder(tmp / "q"));
  EXPECT_TRUE(IsFolder(tmp / "r/s"));
  EXPECT_TRUE(IsFolder(tmp / "ab"));
}

TEST(MakeDirPathTest, EmptyNameRaises) {
  try {
    MakeDirPath("");
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Unable to create directory");
  }
}

TEST(MakeDirPathTest, PathThroughARegularFileFails) {
  ScratchFolder tmp;
  PutFile(tmp / "afile", "x");
  EXPECT_FALSE(MakeDirPath(tmp / "afile/sub/deeper"));
  EXPECT_FALSE(MakeDirPath(tmp / "afile"));
  EXPECT_EQ(test::ReadBytes(tmp / "afile"), "x");
}

TEST(FileVersionTextTest, FileWithoutVersionBlock) {
  ScratchFolder tmp;
  PutFile(tmp / "plain.bin", "no executable here");
  EXPECT_EQ(FileVersionText(tmp / "plain.bin"), "-");
  EXPECT_EQ(FileVersionText(tmp / "missing.bin"), "-");
  EXPECT_EQ(FileVersionText("/bin/sh"), "-");
}

TEST(FileVersionTextTest, RunningExecutableCarriesTheProjectVersion) {
  EXPECT_EQ(FileVersionText("/proc/self/exe"), KLD_PROJECT_VERSION);
}

// Copies /bin/true with a version section holding the given bytes; "" when
// objcopy is not at hand.
std::string ExecutableWithSection(const ScratchFolder& tmp, const std::string& bytes) {
  PutFile(tmp / "section.bin", bytes);
  std::string output;
  const int rc = platform::RunCaptured(
      {"objcopy", "--add-section", ".kldversion=" + (tmp / "section.bin"), "/bin/true", tmp / "prog"},
      output);
  return rc == 0 ? tmp / "prog" : std::string();
}

TEST(FileVersionTextTest, BlockWithoutFileVersionGivesEmptyText) {
  ScratchFolder tmp;
  const std::string prog =
      ExecutableWithSection(tmp, std::string("KLDVERSION1\0ProductName\0Other\0\0", 31));
  if (prog.empty()) GTEST_SKIP() << "objcopy is not available";
  EXPECT_EQ(FileVersionText(prog), "");
}

TEST(FileVersionTextTest, BlockWithFileVersionGivesItsValue) {
  ScratchFolder tmp;
  const std::string prog = ExecutableWithSection(
      tmp, std::string("KLDVERSION1\0ProductName\0Other\0FileVersion\0" "2.3.4.5\0\0", 51));
  if (prog.empty()) GTEST_SKIP() << "objcopy is not available";
  EXPECT_EQ(FileVersionText(prog), "2.3.4.5");
}

TEST(FileVersionTextTest, MalformedBlockRaises) {
  ScratchFolder tmp;
  const std::string prog = ExecutableWithSection(tmp, "garbage");
  if (prog.empty()) GTEST_SKIP() << "objcopy is not available";
  try {
    FileVersionText(prog);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(), "File contains no version information");
  }
}

}  // namespace
}  // namespace kld
