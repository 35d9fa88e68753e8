// Files on Windows: the delimiter, and the share modes each way of opening
// a file grants to others, checked by opening the same file a second time
// through the system.

#include "platform/win32/windows_api.h"

#include "platform/files.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scratch_folder.h"

namespace kld::platform {
namespace {

using test::ReadBytes;
using test::ScratchFolder;

// Whether another open of the file with this access (sharing everything
// itself) is allowed while ours is open.
bool OthersMay(const std::string& path, DWORD access) {
  const HANDLE other = ::CreateFileA(path.c_str(), access,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (other == INVALID_HANDLE_VALUE) {
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << path;
    return false;
  }
  ::CloseHandle(other);
  return true;
}

TEST(Win32FilesTest, PathsUseTheBackslash) { EXPECT_EQ(PathDelim, '\\'); }

TEST(Win32FilesTest, AFileOpenedForReadingMayBeReadButNotWrittenByOthers) {
  const ScratchFolder folder;
  const std::string path = folder.Write("a.wav", "audio");
  File file = File::OpenRead(path);
  EXPECT_TRUE(OthersMay(path, GENERIC_READ));
  EXPECT_FALSE(OthersMay(path, GENERIC_WRITE));
  file.Close();
  EXPECT_TRUE(OthersMay(path, GENERIC_WRITE));
}

TEST(Win32FilesTest, ACreatedFileIsNotShared) {
  const ScratchFolder folder;
  const std::string path = folder / "package.qbz";
  File file = File::Create(path);
  EXPECT_FALSE(OthersMay(path, GENERIC_READ));
  EXPECT_FALSE(OthersMay(path, GENERIC_WRITE));
}

TEST(Win32FilesTest, AnAppendedFileIsSharedForReadingOnly) {
  const ScratchFolder folder;
  const std::string path = folder.Write("klduploader.qlog", "first\r\n");
  std::optional<File> file = File::OpenAppendExisting(path);
  ASSERT_TRUE(file);
  EXPECT_TRUE(OthersMay(path, GENERIC_READ));
  EXPECT_FALSE(OthersMay(path, GENERIC_WRITE));
  EXPECT_FALSE(File::OpenAppendExisting(path));  // a second writer loses its line
  file->Write("second\r\n");
  file->Close();
  EXPECT_EQ(ReadBytes(path), "first\r\nsecond\r\n");
  EXPECT_FALSE(File::OpenAppendExisting(folder / "missing.qlog"));
}

TEST(Win32FilesTest, AWholeFileIsReadWhileAnotherProgramWritesIt) {
  const ScratchFolder folder;
  const std::string path = folder.Write("report.qberror", "<report/>");
  const HANDLE writer = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadWholeFile(path), "<report/>");
  ::CloseHandle(writer);
}

TEST(Win32FilesTest, AtomicWritesReplaceTheFileAndLeaveNoTemporary) {
  const ScratchFolder folder;
  const std::string path = folder.Write("user.reg", "old");
  ASSERT_TRUE(WriteFileAtomically(path, "new content", 0600).Ok());
  EXPECT_EQ(ReadBytes(path), "new content");
  const std::vector<DirEntry> entries = ReadDirectory(folder.Path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "user.reg");
  const SysCallIntResult failed = WriteFileAtomically(folder / "missing\\x.reg", "x", 0600);
  EXPECT_FALSE(failed.Ok());
  EXPECT_FALSE(failed.Text().empty());
}

TEST(Win32FilesTest, StatReportsSizeFolderAndWriteTime) {
  const ScratchFolder folder;
  const std::string path = folder.Write("a.wav", std::string(1234, 'x'));
  const std::optional<FileStat> file = StatPath(path);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->isDirectory);
  EXPECT_EQ(file->size, 1234);
  EXPECT_NEAR(static_cast<double>(file->mtimeSeconds), static_cast<double>(std::time(nullptr)), 120);
  const std::optional<FileStat> dir = StatPath(folder.Path());
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->isDirectory);
  EXPECT_FALSE(StatPath(folder / "missing"));
}

}  // namespace
}  // namespace kld::platform
