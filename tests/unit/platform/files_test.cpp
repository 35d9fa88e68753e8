// Replacing a file atomically.

#include "platform/files.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/file_mode.h"
#include "support/scratch_folder.h"
#include "support/test_system.h"

namespace kld::platform {
namespace {

using ::testing::UnorderedElementsAre;
using test::ReadBytes;
using test::ScratchFolder;

// Names only; directory_iterator skips "." and "..", and the order is the file system's, so
// callers compare unordered or sort.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// Keeps the permission, set-id and sticky bits; gives 0 when stat fails, which no case expects.
unsigned Permissions(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(WriteFileAtomicallyTest, CreatesTheFileWithTheGivenPermissions) {
  ScratchFolder folder;
  const struct {
    const char* name;
    int permissions;
  } cases[] = {{"private", 0600}, {"readable", 0644}};
  for (const auto& c : cases) {
    const std::string path = folder / c.name;
    ASSERT_TRUE(WriteFileAtomically(path, "content\r\n", c.permissions).Ok()) << c.name;
    EXPECT_EQ(ReadBytes(path), "content\r\n") << c.name;
    EXPECT_EQ(Permissions(path), static_cast<unsigned>(c.permissions)) << c.name;
  }
  // Only the two written files remain, so no temporary name is left behind.
  EXPECT_THAT(FolderNames(folder.Path()), UnorderedElementsAre("private", "readable"));
}

// A new file gets the permissions asked for (narrowed by the umask, here
// none); a file that exists keeps its own.
TEST(FileCreateTest, ANewFileGetsTheGivenPermissions) {
  ScratchFolder folder;
  {
    const test::ScopedUmask noMask(0);
    File::Create(folder / "private", kPrivateFileMode).Write("x");
    // Created without a mode; "shared" is later used to show that a file that exists keeps its
    // mode.
    File::Create(folder / "shared").Write("x");
    WriteWholeFile(folder / "written", "x", kPrivateFileMode);
    // Set to 0600 so the rewrite with kPrivateFileMode can be seen not to change it.
    ASSERT_EQ(::chmod((folder / "shared").c_str(), 0600), 0);
    WriteWholeFile(folder / "shared", "y", kPrivateFileMode);
  }
  // With no umask, kPrivateFileMode comes out as 0640 both through File::Create and
  // WriteWholeFile.
  EXPECT_EQ(Permissions(folder / "private"), 0640u);
  EXPECT_EQ(Permissions(folder / "written"), 0640u);
  EXPECT_EQ(Permissions(folder / "shared"), 0600u);
  EXPECT_EQ(ReadBytes(folder / "shared"), "y");
}

// SeekEnd gives the size the file has now, also after another writer
// appended to it, and the next append lands after it.
TEST(FileSeekEndTest, GivesTheSizeOfAFileOpenForAppending) {
  ScratchFolder folder;
  const std::string path = folder / "log";
  File::Create(path).Write("first\r\n");
  auto file = File::OpenAppendExisting(path);
  ASSERT_TRUE(file);
  // 7 is the length of "first\r\n".
  EXPECT_EQ(file->SeekEnd(), 7);
  File::OpenAppendExisting(path)->Write("other\r\n");
  // 14 = 7 + 7: the other writer's append is counted, so SeekEnd asks the file itself and not a
  // cached position.
  EXPECT_EQ(file->SeekEnd(), 14);
  file->Write("mine\r\n");
  // 20 = 14 + 6: this append landed after the other writer's.
  EXPECT_EQ(file->SeekEnd(), 20);
  EXPECT_EQ(ReadBytes(path), "first\r\nother\r\nmine\r\n");
}

// A folder opened for reading lists what ReadDirectory lists and gives each
// entry's own facts; a folder that cannot be read lists nothing.
TEST(DirectoryTest, ListsTheEntriesAndReadsTheirFacts) {
  ScratchFolder folder;
  WriteWholeFile(folder / "a.wav", "12345");
  std::filesystem::create_directory(folder / "sub");
  // A symlink to a folder is listed with isDirectory set, as "link/" below shows.
  std::filesystem::create_directory_symlink(folder / "sub", folder / "link");
  Directory directory(folder.Path());
  std::vector<std::string> names;
  for (const DirEntry& entry : directory.Entries()) {
    names.push_back(entry.name + (entry.isDirectory ? "/" : ""));
    // The facts read through the open folder must agree with StatPath on id, size and kind.
    const auto facts = directory.Stat(entry.name);
    const auto byPath = StatPath(folder / entry.name);
    ASSERT_TRUE(facts && byPath) << entry.name;
    EXPECT_EQ(facts->fileId, byPath->fileId) << entry.name;
    EXPECT_EQ(facts->size, byPath->size) << entry.name;
    EXPECT_EQ(facts->isDirectory, entry.isDirectory) << entry.name;
  }
  EXPECT_THAT(names, UnorderedElementsAre("a.wav", "sub/", "link/"));
  EXPECT_FALSE(directory.Stat("absent"));
  // A folder that cannot be opened gives an empty list and no facts rather than an error.
  Directory missing(folder / "absent");
  EXPECT_TRUE(missing.Entries().empty());
  EXPECT_FALSE(missing.Stat("a.wav"));
}

TEST(IsRootPathTest, OnlyTheRootItself) {
  // Repeated slashes still count as the root; an empty path and a drive name do not.
  const std::pair<const char*, bool> cases[] = {
      {"/", true}, {"//", true}, {"/q", false}, {"/q/", false}, {"q", false},
      {"ab", false}, {"", false}, {"C:", false}};
  for (const auto& [path, root] : cases) EXPECT_EQ(IsRootPath(path), root) << path;
}

// A second name of the old file keeps the old content: the new content came
// in as a new file under the name, the old one was never rewritten in place.
TEST(WriteFileAtomicallyTest, ReplacesTheOldFileAsAWhole) {
  ScratchFolder folder;
  const std::string path = folder.Write("target", "old content");
  // The hard link keeps the old inode reachable, so a rewrite in place would show through it.
  std::filesystem::create_hard_link(path, folder / "old-name");
  ASSERT_TRUE(WriteFileAtomically(path, "new", 0640).Ok());
  EXPECT_EQ(ReadBytes(path), "new");
  EXPECT_EQ(Permissions(path), 0640u);
  EXPECT_EQ(ReadBytes(folder / "old-name"), "old content");
  // The temporary name is gone once the write has finished.
  EXPECT_THAT(FolderNames(folder.Path()), UnorderedElementsAre("target", "old-name"));
}

// One way WriteFileAtomically can fail, with the errno and the system call it must report.
struct FailureCase {
  const char* name;
  // Prepares the folder and runs the write that fails.
  std::function<SysCallIntResult(const ScratchFolder&)> write;
  int expectedError;
  std::string expectedCall;
  std::vector<std::string> expectedNames;  // the folder's entries afterwards
};

// gtest prints a parameter through PrintTo; the case's name keeps failure output readable.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WriteFileAtomicallyFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WriteFileAtomicallyFailureTest, LeavesTheOldFileAndNoTemporary) {
  const FailureCase& c = GetParam();
  ScratchFolder folder;
  const std::string old = folder.Write("target", "old content");
  // The write runs after "target" exists, so every case also checks that the old file survives.
  const SysCallIntResult result = c.write(folder);
  EXPECT_FALSE(result.Ok());
  EXPECT_EQ(result.errorNumber, c.expectedError) << result.Text();
  EXPECT_EQ(result.call, c.expectedCall);
  EXPECT_EQ(ReadBytes(old), "old content");
  std::vector<std::string> names = FolderNames(folder.Path());
  std::sort(names.begin(), names.end());
  // Sorted because the expected names are listed in ascending order.
  EXPECT_EQ(names, c.expectedNames);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WriteFileAtomicallyFailureTest,
    ::testing::Values(
        FailureCase{"MissingFolder",
                    [](const ScratchFolder& f) {
                      // The folder does not exist, so creating the temporary fails and mkostemp is
                      // the call reported.
                      return WriteFileAtomically(f / "missing/target", "new", 0644);
                    },
                    ENOENT, "mkostemp", {"target"}},
        FailureCase{"WriteBeyondTheFileSizeLimit",
                    [](const ScratchFolder& f) {
                      // A 4-byte file size limit makes writing the 19 bytes of "new content,
                      // longer" fail with EFBIG.
                      test::FileSizeLimit limit(4);
                      // If the limit cannot be set, errno 0 and "setrlimit" fail the expectations
                      // rather than letting the case pass.
                      if (!limit.Set()) return SysCallIntResult{-1, 0, "setrlimit"};
                      return WriteFileAtomically(f / "target", "new content, longer", 0644);
                    },
                    EFBIG, "write", {"target"}},
        FailureCase{"TargetIsAFolder",
                    [](const ScratchFolder& f) {
                      std::filesystem::create_directories(f / "sub/inner");
                      // The temporary is written, then the rename onto a non-empty folder fails
                      // with EISDIR; "sub" stays and no temporary is left.
                      return WriteFileAtomically(f / "sub", "new", 0644);
                    },
                    EISDIR, "rename", {"sub", "target"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kld::platform
