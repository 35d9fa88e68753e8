#pragma once
// Files, folders and file times. Paths use PathDelim ("/" on POSIX). The
// query functions report failure by their result; the File class raises the
// system's stream exceptions (EFCreateError, EFOpenError, EReadError,
// EWriteError) with the system's error text in the message.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys_call.h"

namespace kld::platform {

extern const char PathDelim;

struct FileStat {
  bool isDirectory = false;
  int64_t size = 0;
  int64_t mtimeSeconds = 0;      // last write, seconds since 1970-01-01 UTC
  int32_t mtimeNanoseconds = 0;
  // Together they tell one entry from every other while it exists, whatever
  // name or link reached it: the device and inode numbers on POSIX, the
  // volume serial and file index on Windows.
  uint64_t device = 0;
  uint64_t fileId = 0;
};

// Facts about an existing entry (symbolic links followed); nullopt when the
// path names nothing.
std::optional<FileStat> StatPath(const std::string& path);

struct DirEntry {
  std::string name;
  bool isDirectory = false;
};
// The entries of a folder in the order the file system returns them, "." and
// ".." excluded; empty when the folder cannot be read.
std::vector<DirEntry> ReadDirectory(const std::string& folder);

// A folder opened for reading: its entries, and the facts of any of them
// read relative to the open folder, without walking the folder's path again
// for each (POSIX: fstatat on the folder's descriptor). Closed by the
// destructor.
class Directory {
 public:
  // "" is the current folder. A folder that cannot be read has no entries.
  explicit Directory(const std::string& folder);
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // As ReadDirectory gives them.
  std::vector<DirEntry> Entries();
  // As StatPath gives them for the entry of this folder.
  std::optional<FileStat> Stat(const std::string& name) const;

 private:
  std::string FFolder;   // with its delimiter, or ""
  intptr_t FHandle = 0;  // the open folder (POSIX: its DIR*), 0 when none
};

// Permissions of the files the service creates, as POSIX mode bits (the
// Windows implementation maps them onto the file's access rights as far as
// they go). File::Create and WriteWholeFile narrow them by the process's
// umask and leave the permissions of a file that exists already as they are;
// WriteFileAtomically gives them exactly.
// Files that may hold secrets (the session log, its archives, the error
// reports): the owner reads and writes, the owner's group reads.
constexpr int kPrivateFileMode = 0640;
// Every other file: readable by everyone.
constexpr int kSharedFileMode = 0644;

// Each returns true on success, false on failure.
bool RenameNoReplace(const std::string& from, const std::string& to);
bool RenameReplace(const std::string& from, const std::string& to);
// Copies the content to target (created, or truncated when replace is true;
// fails when it exists and replace is false). The copy gets the source's
// permissions and last-write time, so a file moved by copying looks as it
// did before; on a file system that cannot keep them it stays readable by
// its owner only, with the time of the copy.
bool CopyFileContent(const std::string& source, const std::string& target, bool replace);
bool DeleteFile(const std::string& path);
bool CreateDirectory(const std::string& path);
bool DirectoryExists(const std::string& path);
// True when the folder name stands for the root of a file system, which
// always exists and is never created. POSIX: "/" (any number of "/" alone);
// every other name is an ordinary folder, "/q" included. Windows: a name of
// fewer than three characters once trailing delimiters are removed, such as
// a bare drive "C:". Never touches the disk.
bool IsRootPath(const std::string& path);

// The length of the drive part at the start of path: a drive ("C:") or the
// "\\server\share" of a UNC path on Windows; 0 when there is none, and
// always on POSIX, whose paths have no drive. Never touches the disk.
size_t DrivePartLength(const std::string& path);

// A move-only open file. Closed by the destructor.
class File {
 public:
  enum class Share { ReadOnly, None };

  // Opens an existing file for reading; EFOpenError when it cannot.
  static File OpenRead(const std::string& path);
  // Creates or truncates a file for reading and writing; EFCreateError. A
  // new file gets the given permissions (see kSharedFileMode).
  static File Create(const std::string& path, int permissions = kSharedFileMode);
  // Opens an existing file for appending; nullopt when it does not exist or
  // cannot be opened (never creates it).
  static std::optional<File> OpenAppendExisting(const std::string& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Reads up to size bytes; returns the count read, 0 at the end.
  size_t Read(void* buffer, size_t size);
  // Writes everything or raises EWriteError.
  void Write(const void* data, size_t size);
  void Write(const std::string& data) { Write(data.data(), data.size()); }
  int64_t Size() const;
  void Seek(int64_t position);
  // Moves to the end and returns the size there, -1 when that fails. Unlike
  // Size() it asks for none of the file's facts, which on some file systems
  // makes the next write of the file dearer (its times become fine-grained).
  int64_t SeekEnd();
  void Close();
  const std::string& Path() const { return FPath; }

 private:
  // The native handle as an opaque number (a descriptor on POSIX).
  File(intptr_t handle, std::string path) : FHandle(handle), FPath(std::move(path)) {}
  intptr_t FHandle = -1;
  std::string FPath;
};

// Replaces the file at path with content so that readers, and the disk after
// a crash, see either the old file or the new one, never a part of either:
// the content goes into a new temporary file beside it (path + "." + six
// random characters), is flushed to the disk, gets the permissions (POSIX
// mode bits, umask not applied) and is renamed over path; then the folder is
// flushed so that the new name lasts. The folder must exist. On failure the
// old file is left as it was and the temporary is removed; the result names
// the failed call and its error. Never raises.
SysCallIntResult WriteFileAtomically(const std::string& path, const std::string& content,
                                     int permissions);

// Whole-file helpers on top of File.
std::string ReadWholeFile(const std::string& path);                 // EFOpenError/EReadError
// EFCreateError/EWriteError; a new file gets the given permissions.
void WriteWholeFile(const std::string& path, const std::string& content,
                    int permissions = kSharedFileMode);

}  // namespace kld::platform
