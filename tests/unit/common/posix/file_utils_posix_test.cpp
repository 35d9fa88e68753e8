// File functions on POSIX: symbolic links in listings, file times beyond
// what local time can express, folders right below the root, and the
// version block of ELF executables.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "common/file_utils.h"
#include "common/file_utils_test_support.h"
#include "platform/process.h"

namespace kld {
namespace {

using test::IsFolder;
using test::PutFile;
using test::ScratchFolder;
using test::Sorted;

void SetModificationTime(const std::string& path, int64_t seconds, long nanoseconds) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = nanoseconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

using ListFilesLinkTest = test::ListingTreeTest;

// Links to folders are followed, but a folder is entered once per listing:
// a link back up the tree (a loop) and a second link to a folder already
// listed add nothing.
TEST_F(ListFilesLinkTest, EachFolderIsEnteredOnceWhateverLinksLeadToIt) {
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
TEST_F(ListFilesLinkTest, VisitingGivesTheListingsFilesInItsOrder) {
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

TEST(FileVersionTextTest, SystemProgramWithoutVersionBlock) {
  EXPECT_EQ(FileVersionText("/bin/sh"), "-");
}

TEST(FileVersionTextTest, ProcSelfExeCarriesTheProjectVersion) {
  EXPECT_EQ(FileVersionText("/proc/self/exe"), KLD_PROJECT_VERSION);
}

// Copies /bin/true with a version section holding the given bytes; "" (and a
// failure) when objcopy fails.
std::string ExecutableWithSection(const ScratchFolder& tmp, const std::string& bytes) {
  PutFile(tmp / "section.bin", bytes);
  std::string output;
  const int rc = platform::RunCaptured(
      {"objcopy", "--add-section", ".kldversion=" + (tmp / "section.bin"), "/bin/true", tmp / "prog"},
      output);
  // objcopy comes with the compiler (binutils): a failure is the test's.
  EXPECT_EQ(rc, 0) << output;
  return rc == 0 ? tmp / "prog" : std::string();
}

TEST(FileVersionTextTest, BlockWithoutFileVersionGivesEmptyText) {
  ScratchFolder tmp;
  const std::string prog =
      ExecutableWithSection(tmp, std::string("KLDVERSION1\0ProductName\0Other\0\0", 31));
  ASSERT_FALSE(prog.empty());
  EXPECT_EQ(FileVersionText(prog), "");
}

TEST(FileVersionTextTest, BlockWithFileVersionGivesItsValue) {
  ScratchFolder tmp;
  const std::string prog = ExecutableWithSection(
      tmp, std::string("KLDVERSION1\0ProductName\0Other\0FileVersion\0" "2.3.4.5\0\0", 51));
  ASSERT_FALSE(prog.empty());
  EXPECT_EQ(FileVersionText(prog), "2.3.4.5");
}

TEST(FileVersionTextTest, MalformedBlockRaises) {
  ScratchFolder tmp;
  const std::string prog = ExecutableWithSection(tmp, "garbage");
  ASSERT_FALSE(prog.empty());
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
