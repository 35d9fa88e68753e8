// Files and folders through the Windows calls. Share modes: a file read by
// File::OpenRead may be read but not written by others; ReadWholeFile lets
// others read and write; a file made by File::Create is not shared; a file
// opened by File::OpenAppendExisting is shared for reading only.
//
// Permissions: the POSIX mode bits become access rights as
// win32/file_security.h says.

#include "platform/win32/windows_api.h"

#include <random>

#include "base/exceptions.h"
#include "platform/files.h"
#include "platform/win32/file_security.h"
#include "platform/win32/handle.h"
#include "platform/win32/os_calls.h"

namespace kld::platform {

const char PathDelim = '\\';

namespace {

using win32::Captured;
using win32::FileSecurity;
using win32::Handle;

// 100-nanosecond intervals between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr int64_t kEpochOffsetIntervals = 116444736000000000LL;

HANDLE Native(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Opens path with CreateFileA; the handle and the error of the call.
SysCallResult<HANDLE> OpenFile(const std::string& path, DWORD access, DWORD share,
                               DWORD disposition) {
  const HANDLE handle = ::CreateFileA(path.c_str(), access, share, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  return Captured(handle != INVALID_HANDLE_VALUE, handle, "CreateFile");
}

// Creates a file (CREATE_ALWAYS or CREATE_NEW) for reading and writing,
// shared with nobody, with the rights of the mode bits.
SysCallResult<HANDLE> CreateNewFile(const std::string& path, DWORD disposition, int permissions) {
  FileSecurity security(permissions);
  const HANDLE handle =
      ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, security.Attributes(),
                    disposition, security.FileAttributes(), nullptr);
  return Captured(handle != INVALID_HANDLE_VALUE, handle, "CreateFile");
}

// Writes every byte; the first failed write's result, or success.
SysCallIntResult WriteAll(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    const SysCallIntResult r = Captured(::WriteFile(file, data, chunk, &written, nullptr), "WriteFile");
    if (!r.Ok()) return r;
    data += written;
    size -= written;
  }
  return {};
}

SysCallIntResult ReadSome(HANDLE file, void* buffer, size_t size, DWORD& read) {
  const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  read = 0;
  return Captured(::ReadFile(file, buffer, chunk, &read, nullptr), "ReadFile");
}

// Copies what is left of in to out; false when a read or write fails.
bool CopyRest(HANDLE in, HANDLE out) {
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadSome(in, buffer, sizeof buffer, read).Ok()) return false;
    if (read == 0) return true;
    if (!WriteAll(out, buffer, read).Ok()) return false;
  }
}

int64_t UnixIntervals(const FILETIME& time) {
  const uint64_t intervals = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<int64_t>(intervals) - kEpochOffsetIntervals;
}

std::string RandomSuffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
  return suffix;
}

// Creates a new temporary file beside path and returns it with its name.
SysCallResult<HANDLE> CreateTemporaryBeside(const std::string& path, int permissions,
                                            std::string& temporary) {
  for (;;) {
    temporary = path + "." + RandomSuffix();
    const SysCallResult<HANDLE> created = CreateNewFile(temporary, CREATE_NEW, permissions);
    if (created.Ok() || created.errorNumber != ERROR_FILE_EXISTS) return created;
  }
}

// Writes the content into the open temporary file, flushes and closes it,
// and moves it over target, the move itself written through to the disk.
SysCallIntResult FillAndReplace(Handle& file, const std::string& temporary,
                                const std::string& target, const std::string& content) {
  if (const SysCallIntResult r = WriteAll(file.Get(), content.data(), content.size()); !r.Ok())
    return r;
  if (const SysCallIntResult r = Captured(::FlushFileBuffers(file.Get()), "FlushFileBuffers"); !r.Ok())
    return r;
  if (const SysCallIntResult r = Captured(file.Close(), "CloseHandle"); !r.Ok()) return r;
  return Captured(::MoveFileExA(temporary.c_str(), target.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH),
                  "MoveFileEx");
}

// The volume serial and file index of the entry, which tell it from every
// other while it exists; left at zero when the entry cannot be opened (it is
// opened without any access right, sharing everything, so that nothing that
// holds it open stands in the way).
void ReadIdentity(const std::string& path, FileStat& out) {
  const Handle entry(::CreateFileA(path.c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!entry.IsOpen() || !::GetFileInformationByHandle(entry.Get(), &info)) return;
  out.device = info.dwVolumeSerialNumber;
  out.fileId = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Gives out the last-write time (and the read-only attribute) of in.
void TakeTimesAndAttributes(HANDLE in, HANDLE out, const std::string& target) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(in, &info)) return;
  ::SetFileTime(out, nullptr, &info.ftLastAccessTime, &info.ftLastWriteTime);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
    ::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
}

}  // namespace

std::optional<FileStat> StatPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
    return std::nullopt;
  FileStat out;
  out.isDirectory = IsFolder(data.dwFileAttributes);
  out.size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                  data.nFileSizeLow);
  const int64_t intervals = UnixIntervals(data.ftLastWriteTime);
  out.mtimeSeconds = intervals >= 0 ? intervals / 10000000 : -((-intervals + 9999999) / 10000000);
  out.mtimeNanoseconds = static_cast<int32_t>((intervals - out.mtimeSeconds * 10000000) * 100);
  ReadIdentity(path, out);
  return out;
}

std::vector<DirEntry> ReadDirectory(const std::string& folder) { return Directory(folder).Entries(); }

// FindFirstFile reads a folder by a pattern and leaves nothing open to read
// facts relative to, so an entry's facts are read by its path.
Directory::Directory(const std::string& folder) : FFolder(folder) {
  if (!FFolder.empty() && FFolder.back() != PathDelim && FFolder.back() != '/') FFolder += PathDelim;
}

Directory::~Directory() = default;

std::vector<DirEntry> Directory::Entries() {
  std::vector<DirEntry> entries;
  const std::string pattern = FFolder + '*';
  WIN32_FIND_DATAA data{};
  const HANDLE search = ::FindFirstFileA(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    entries.push_back({name, IsFolder(data.dwFileAttributes)});
  } while (::FindNextFileA(search, &data));
  ::FindClose(search);
  return entries;
}

std::optional<FileStat> Directory::Stat(const std::string& name) const {
  return StatPath(FFolder + name);
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(), 0) != 0;
}

bool RenameReplace(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool CopyFileContent(const std::string& source, const std::string& target, bool replace) {
  const Handle in(OpenFile(source, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING).returnValue);
  if (!in.IsOpen()) return false;
  Handle out(OpenFile(target, GENERIC_WRITE, 0, replace ? CREATE_ALWAYS : CREATE_NEW).returnValue);
  if (!out.IsOpen()) return false;
  const bool copied = CopyRest(in.Get(), out.Get());
  const bool flushed = ::FlushFileBuffers(out.Get()) != 0;
  if (copied) TakeTimesAndAttributes(in.Get(), out.Get(), target);
  return out.Close() && copied && flushed;
}

bool DeleteFile(const std::string& path) { return ::DeleteFileA(path.c_str()) != 0; }

bool CreateDirectory(const std::string& path) {
  return ::CreateDirectoryA(path.c_str(), nullptr) != 0;
}

// A bare drive ("C:"), a lone delimiter or nothing but delimiters.
bool IsRootPath(const std::string& path) {
  if (path.empty()) return false;
  const size_t last = path.find_last_not_of("\\/");
  if (last == std::string::npos) return true;
  return last + 1 < 3;
}

// "C:" of "C:\dir", or "\\server\share" of "\\server\share\dir" (either
// delimiter); a UNC path needs both its server and its share name.
size_t DrivePartLength(const std::string& path) {
  const auto isDelim = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.size() < 2 || !isDelim(path[0]) || !isDelim(path[1])) return 0;
  const size_t server = path.find_first_of("\\/", 2);
  if (server == std::string::npos || server == 2) return 0;
  const size_t share = path.find_first_of("\\/", server + 1);
  if (share == server + 1) return 0;
  return share == std::string::npos ? path.size() : share;
}

bool DirectoryExists(const std::string& path) {
  auto st = StatPath(path);
  return st && st->isDirectory;
}

File File::OpenRead(const std::string& path) {
  const SysCallResult<HANDLE> opened = OpenFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!opened.Ok()) throw EFOpenError("Cannot open file \"" + path + "\". " + opened.Text());
  return File(reinterpret_cast<intptr_t>(opened.returnValue), path);
}

File File::Create(const std::string& path, int permissions) {
  const SysCallResult<HANDLE> opened = CreateNewFile(path, CREATE_ALWAYS, permissions);
  if (!opened.Ok()) throw EFCreateError("Cannot create file \"" + path + "\". " + opened.Text());
  return File(reinterpret_cast<intptr_t>(opened.returnValue), path);
}

std::optional<File> File::OpenAppendExisting(const std::string& path) {
  const SysCallResult<HANDLE> opened =
      OpenFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  if (!opened.Ok()) return std::nullopt;
  File file(reinterpret_cast<intptr_t>(opened.returnValue), path);
  LARGE_INTEGER end{};
  if (!::SetFilePointerEx(opened.returnValue, end, nullptr, FILE_END)) return std::nullopt;
  return file;
}

File::File(File&& other) noexcept : FHandle(other.FHandle), FPath(std::move(other.FPath)) {
  other.FHandle = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    FHandle = other.FHandle;
    FPath = std::move(other.FPath);
    other.FHandle = -1;
  }
  return *this;
}

File::~File() { Close(); }

void File::Close() {
  if (FHandle != -1) ::CloseHandle(Native(FHandle));
  FHandle = -1;
}

size_t File::Read(void* buffer, size_t size) {
  DWORD read = 0;
  const SysCallIntResult r = ReadSome(Native(FHandle), buffer, size, read);
  if (!r.Ok()) throw EReadError("Error reading file \"" + FPath + "\". " + r.Text());
  return read;
}

void File::Write(const void* data, size_t size) {
  const SysCallIntResult r = WriteAll(Native(FHandle), static_cast<const char*>(data), size);
  if (!r.Ok()) throw EWriteError("Error writing file \"" + FPath + "\". " + r.Text());
}

int64_t File::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(Native(FHandle), &size)) return -1;
  return size.QuadPart;
}

int64_t File::SeekEnd() {
  LARGE_INTEGER none{}, end{};
  if (!::SetFilePointerEx(Native(FHandle), none, &end, FILE_END)) return -1;
  return end.QuadPart;
}

void File::Seek(int64_t position) {
  LARGE_INTEGER to{};
  to.QuadPart = position;
  const SysCallIntResult moved =
      Captured(::SetFilePointerEx(Native(FHandle), to, nullptr, FILE_BEGIN), "SetFilePointerEx");
  if (!moved.Ok()) throw EReadError("Error seeking file \"" + FPath + "\". " + moved.Text());
}

// The move keeps the temporary file's rights, so the file gets the mode's.
SysCallIntResult WriteFileAtomically(const std::string& path, const std::string& content,
                                     int permissions) {
  std::string temporary;
  const SysCallResult<HANDLE> created = CreateTemporaryBeside(path, permissions, temporary);
  if (!created.Ok()) return {-1, created.errorNumber, created.call};
  Handle file(created.returnValue);
  const SysCallIntResult placed = FillAndReplace(file, temporary, path, content);
  if (!placed.Ok()) {
    file.Close();
    ::DeleteFileA(temporary.c_str());
  }
  return placed;
}

// Other programs may read and write the file meanwhile.
std::string ReadWholeFile(const std::string& path) {
  const SysCallResult<HANDLE> opened =
      OpenFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (!opened.Ok()) throw EFOpenError("Cannot open file \"" + path + "\". " + opened.Text());
  const Handle file(opened.returnValue);
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    const SysCallIntResult r = ReadSome(file.Get(), buffer, sizeof buffer, read);
    if (!r.Ok()) throw EReadError("Error reading file \"" + path + "\". " + r.Text());
    if (read == 0) return content;
    content.append(buffer, read);
  }
}

void WriteWholeFile(const std::string& path, const std::string& content, int permissions) {
  File f = File::Create(path, permissions);
  f.Write(content);
}

}  // namespace kld::platform
