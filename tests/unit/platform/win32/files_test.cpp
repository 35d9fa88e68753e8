// Files on Windows: the delimiter, and the share modes each way of opening
// a file grants to others, checked by opening the same file a second time
// through the system.

#include "platform/win32/windows_api.h"

#include "platform/files.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/win32/file_security.h"
#include "support/scratch_folder.h"
#include "support/test_system.h"

namespace kld::platform {
namespace {

using test::ReadBytes;
using test::ScratchFolder;

// Whether another open of the file with this access (sharing everything
// itself) is allowed while ours is open.
bool OthersMay(const std::string& path, DWORD access) {
  // This second open shares everything itself, so a refusal can only come from the share mode our
  // own open granted.
  const HANDLE other = ::CreateFileA(path.c_str(), access,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (other == INVALID_HANDLE_VALUE) {
    // Any error other than a sharing violation fails the test, so false always means the share
    // mode refused, never a missing file or a denied access.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << path;
    return false;
  }
  ::CloseHandle(other);
  return true;
}

TEST(Win32FilesTest, PathsUseTheBackslash) { EXPECT_EQ(PathDelim, '\\'); }

// OpenRead shares reading only; once the file is closed a writer is let in again, so the share
// mode lasts as long as the handle does.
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
  // The file stays open to the end of the test, so both opens below meet the handle Create
  // returned, which shares neither reading nor writing.
  File file = File::Create(path);
  EXPECT_FALSE(OthersMay(path, GENERIC_READ));
  EXPECT_FALSE(OthersMay(path, GENERIC_WRITE));
}

TEST(Win32FilesTest, AnAppendedFileIsSharedForReadingOnly) {
  const ScratchFolder folder;
  const std::string path = folder.Write("klduploader.qlog", "first\r\n");
  // OpenAppendExisting gives an empty optional both when another writer holds the file and when
  // the file is missing.
  std::optional<File> file = File::OpenAppendExisting(path);
  ASSERT_TRUE(file);
  EXPECT_TRUE(OthersMay(path, GENERIC_READ));
  EXPECT_FALSE(OthersMay(path, GENERIC_WRITE));
  EXPECT_FALSE(File::OpenAppendExisting(path));  // a second writer loses its line
  file->Write("second\r\n");
  file->Close();
  // The second line lands after the existing content rather than replacing it.
  EXPECT_EQ(ReadBytes(path), "first\r\nsecond\r\n");
  EXPECT_FALSE(File::OpenAppendExisting(folder / "missing.qlog"));
}

TEST(Win32FilesTest, AWholeFileIsReadWhileAnotherProgramWritesIt) {
  const ScratchFolder folder;
  const std::string path = folder.Write("report.qberror", "<report/>");
  // This handle writes and shares reading and writing. A later open succeeds only if its own share
  // mode allows writing, so ReadWholeFile must grant it.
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
  // A single entry in the folder shows that the temporary the atomic write used is gone after the
  // rename.
  const std::vector<DirEntry> entries = ReadDirectory(folder.Path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "user.reg");
  // The target's folder does not exist, so the write fails, and its result still carries a text
  // saying why.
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
  // Two minutes of slack cover a slow run and the coarse write-time resolution of some file
  // systems.
  EXPECT_NEAR(static_cast<double>(file->mtimeSeconds), static_cast<double>(std::time(nullptr)), 120);
  const std::optional<FileStat> dir = StatPath(folder.Path());
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->isDirectory);
  EXPECT_FALSE(StatPath(folder / "missing"));
}

TEST(Win32FilesTest, AnEntryKeepsItsIdentityWhicheverNameReachesIt) {
  const ScratchFolder folder;
  const std::string path = folder.Write("a.wav", "audio");
  const std::string other = folder.Write("b.wav", "audio");
  const std::optional<FileStat> first = StatPath(path);
  // The "." component makes a second, different name for a.wav, which must still give the same
  // device and file id.
  const std::optional<FileStat> again = StatPath(folder.DirPath() + "." + "\\a.wav");
  const std::optional<FileStat> second = StatPath(other);
  const std::optional<FileStat> dir = StatPath(folder.Path());
  ASSERT_TRUE(first && again && second && dir);
  // A zero id would make the equality below hold trivially, so a real id is required first.
  EXPECT_NE(first->fileId, 0u);
  EXPECT_EQ(std::make_pair(first->device, first->fileId), std::make_pair(again->device, again->fileId));
  EXPECT_EQ(first->device, second->device);
  EXPECT_NE(first->fileId, second->fileId);
  EXPECT_NE(first->fileId, dir->fileId);
}

TEST(Win32FilesTest, DrivePartsAreDrivesAndUncShares) {
  // Length of the drive part of each path. "C:" gives 2, and `\\server\share` gives 2 + 6 + 1 + 5
  // = 14, with forward slashes counted the same. A UNC path without a server or share name, and
  // any rooted or relative path without a drive, gives 0.
  const std::pair<std::string, size_t> cases[] = {
      {"C:\\out\\a.wav", 2},        {"C:", 2},
      {"d:relative", 2},              {"\\\\server\\share\\out", 14},
      {"\\\\server\\share", 14},     {"//server/share/out", 14},
      {"\\\\server", 0},             {"\\\\\\share", 0},
      {"\\out\\a.wav", 0},          {"out\\a.wav", 0},
      {"", 0},
  };
  for (const auto& [path, length] : cases) EXPECT_EQ(DrivePartLength(path), length) << path;
}

TEST(Win32FilesTest, RootsAreBareDrivesAndDelimitersAlone) {
  // Each pair is a path and whether IsRootPath must call it a root; the empty path is not one.
  const std::pair<std::string, bool> cases[] = {
      {"C:", true},   {"C:\\", true},  {"\\", true},       {"\\\\", true},
      {"C:\\q", false}, {"\\q", true}, {"C:\\out", false}, {"", false},
  };
  for (const auto& [path, root] : cases) EXPECT_EQ(IsRootPath(path), root) << path;
}

// The entries of an access list: whether it keeps what the folder hands
// down, and the accounts it names (as SIDs, "S-1-5-18").
struct AccessList {
  // True when the descriptor's DACL is marked protected, so it takes nothing from its folder.
  bool isProtected = false;
  // Only access-allowed entries with the full file access mask are listed, in their order in the
  // list; other entries are skipped.
  std::vector<std::string> accounts;
};

AccessList AccessListOf(PSECURITY_DESCRIPTOR descriptor) {
  AccessList list;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // A null descriptor, or a query that fails, gives an unprotected list with no accounts.
  if (!descriptor || !::GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
    return list;
  list.isProtected = (control & SE_DACL_PROTECTED) != 0;
  // A descriptor can have no DACL even when the query succeeds, so a null `dacl` ends the loop at
  // once.
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    char* sid = nullptr;
    // SidStart is where the entry's SID begins. ConvertSidToStringSidA allocates the text, which
    // LocalFree releases after it is copied into the list.
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        ace->Mask != FILE_ALL_ACCESS || !::ConvertSidToStringSidA(&ace->SidStart, &sid))
      continue;
    list.accounts.push_back(sid);
    ::LocalFree(sid);
  }
  return list;
}

// Private files (the session log, its archives, the error reports) keep
// every other user out whatever their folder hands down: full access for
// the file's owner, the system account and the administrators, nobody else.
// Shared files take what the folder hands down. (Checked on the access list
// the files are created with: Wine keeps no access lists of files.)
TEST(Win32FilesTest, PrivateFilesGetAProtectedAccessListOfTheirOwn) {
  win32::FileSecurity privateFile(kPrivateFileMode);
  ASSERT_NE(privateFile.Attributes(), nullptr);
  const AccessList list = AccessListOf(privateFile.Attributes()->lpSecurityDescriptor);
  EXPECT_TRUE(list.isProtected);
  EXPECT_EQ(list.accounts, (std::vector<std::string>{"S-1-3-4", "S-1-5-18", "S-1-5-32-544"}));
  EXPECT_EQ(privateFile.FileAttributes(), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));

  win32::FileSecurity shared(kSharedFileMode);
  // A shared mode gives null attributes, so a file created with it takes the folder's inherited
  // access list.
  EXPECT_EQ(shared.Attributes(), nullptr);
  EXPECT_EQ(shared.FileAttributes(), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  // A mode with no write bit, such as 0444, becomes the read-only attribute.
  EXPECT_EQ(win32::FileSecurity(0444).FileAttributes(), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));

  // Files made with it are written as any other.
  const ScratchFolder folder;
  File::Create(folder / "klduploader.qlog", kPrivateFileMode).Write("line\r\n");
  ASSERT_TRUE(WriteFileAtomically(folder / "report.qberror", "<report/>", kPrivateFileMode).Ok());
  EXPECT_EQ(ReadBytes(folder / "klduploader.qlog"), "line\r\n");
  EXPECT_EQ(ReadBytes(folder / "report.qberror"), "<report/>");
}

TEST(Win32FilesTest, ACopyKeepsTheLastWriteTime) {
  const ScratchFolder folder;
  const std::string source = folder.Write("a.wav", "audio");
  // The source gets a known write time so the copy's time can be compared exactly rather than
  // within a margin.
  ASSERT_TRUE(test::SetLastWriteTime(source, 1700000000));
  ASSERT_TRUE(CopyFileContent(source, folder / "b.wav", false));
  const std::optional<FileStat> copy = StatPath(folder / "b.wav");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->mtimeSeconds, 1700000000);
  EXPECT_EQ(ReadBytes(folder / "b.wav"), "audio");
  // With the same last argument, a copy onto the now existing b.wav is refused.
  EXPECT_FALSE(CopyFileContent(source, folder / "b.wav", false));
}

}  // namespace
}  // namespace kld::platform
