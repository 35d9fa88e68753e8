/*
 * Implements the file layer on POSIX descriptors and stat calls. Query functions turn a failed
 * call into nullopt, false or an empty list, while File keeps a raw descriptor and turns each
 * failed call into a stream exception carrying the call's error text. WriteFileAtomically creates
 * a temporary beside the target, writes, flushes and renames it in FillAndRename, and flushes the
 * folder in SyncFolder afterwards. CopyFileContent copies through CopyRest and then gives the copy
 * the source's mode and times.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "base/exceptions.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/os_calls.h"

namespace kld::platform {

const char PathDelim = '/';

namespace {

// The intptr_t handle holds a descriptor number, so narrowing it back is exact.
int Fd(intptr_t handle) { return static_cast<int>(handle); }

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Writes every byte; the first failed write's result, or success.
SysCallResult<ssize_t> WriteAll(int fd, const char* data, size_t size) {
  // A write may accept fewer bytes than asked: for 100 bytes of which the first call takes 60, the
  // next call starts at data + 60 with 40 left.
  while (size > 0) {
    const SysCallResult<ssize_t> written = posix::Write(fd, data, size);
    if (!written.Ok()) return written;
    data += written.returnValue;
    size -= static_cast<size_t>(written.returnValue);
  }
  return {};
}

// Copies what is left of in to out; false when a read or write fails.
bool CopyRest(int in, int out) {
  // Each read fetches at most 64 KiB, so a large file takes many rounds.
  char buffer[65536];
  for (;;) {
    const SysCallResult<ssize_t> read = posix::Read(in, buffer, sizeof buffer);
    if (!read.Ok()) return false;
    // A read of 0 bytes is the end of the source.
    if (read.returnValue == 0) return true;
    if (!WriteAll(out, buffer, static_cast<size_t>(read.returnValue)).Ok()) return false;
  }
}

// Gives the open file the permission bits (set-id bits left out) and the
// access and last-write times of from, as far as its file system keeps them.
void TakeModeAndTimes(int fd, const struct stat& from) {
  // futimens takes the access time first, then the last-write time.
  const timespec times[2] = {from.st_atim, from.st_mtim};
  // The mask drops set-id and sticky bits: 04755 becomes 0755. Neither call's result is checked,
  // so a file system that refuses them leaves the copy at 0600 with the time of the copy.
  posix::Fchmod(fd, from.st_mode & 0777);
  ::futimens(fd, times);
}

// "a.txt" gives ".", "/a.txt" gives "/", "logs/a.txt" gives "logs".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind(PathDelim);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string(1, PathDelim) : path.substr(0, slash);
}

// Writes the content into the open temporary file, flushes and closes it,
// and renames it over target.
SysCallIntResult FillAndRename(posix::Descriptor& file, const std::string& temporary,
                               const std::string& target, const std::string& content,
                               int permissions) {
  const SysCallResult<ssize_t> written = WriteAll(file.Get(), content.data(), content.size());
  // The write failure is reported in the int form, keeping its error number and call name.
  if (!written.Ok()) return {-1, written.errorNumber, written.call};
  // fchmod is not narrowed by the umask, so the file ends up with exactly the requested bits.
  if (const SysCallIntResult r = posix::Fchmod(file.Get(), static_cast<mode_t>(permissions)); !r.Ok())
    return r;
  // Flushing before the rename means that after a crash the target name never points at partly
  // written data.
  if (const SysCallIntResult r = posix::Fsync(file.Get()); !r.Ok()) return r;
  // Close is checked because it can report a write that failed late; the descriptor is released
  // here, before the rename.
  if (const SysCallIntResult r = file.Close(); !r.Ok()) return r;
  // The temporary lies in the target's folder, so the rename stays on one file system and replaces
  // the target in a single step.
  return posix::Rename(temporary, target);
}

// Makes a rename in the folder last across a crash. Best effort: the new
// file is in place already, so a failure here is no failure of the write.
void SyncFolder(const std::string& folder) {
  // A folder can only be flushed through a descriptor of its own.
  const posix::Descriptor fd(posix::Open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.IsOpen()) posix::Fsync(fd.Get());
}

}  // namespace

namespace {

FileStat FactsOf(const struct stat& st) {
  FileStat out;
  out.isDirectory = S_ISDIR(st.st_mode);
  out.size = st.st_size;
  out.mtimeSeconds = st.st_mtim.tv_sec;
  out.mtimeNanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
  out.device = static_cast<uint64_t>(st.st_dev);
  out.fileId = static_cast<uint64_t>(st.st_ino);
  return out;
}

DIR* DirOf(intptr_t handle) { return reinterpret_cast<DIR*>(handle); }

}  // namespace

std::optional<FileStat> StatPath(const std::string& path) {
  struct stat st {};
  // An empty path is rejected before stat; stat follows symbolic links.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FactsOf(st);
}

std::vector<DirEntry> ReadDirectory(const std::string& folder) { return Directory(folder).Entries(); }

// "logs" is stored as "logs/" so that Stat can join a name to it, while opendir receives the name
// as given.
Directory::Directory(const std::string& folder) : FFolder(folder) {
  if (!FFolder.empty() && FFolder.back() != PathDelim) FFolder += PathDelim;
  FHandle = reinterpret_cast<intptr_t>(opendir(folder.empty() ? "." : folder.c_str()));
}

Directory::~Directory() {
  if (FHandle != 0) closedir(DirOf(FHandle));
}

std::vector<DirEntry> Directory::Entries() {
  std::vector<DirEntry> entries;
  if (FHandle == 0) return entries;
  // Rewinding makes every call list the folder from its start.
  rewinddir(DirOf(FHandle));
  while (dirent* e = readdir(DirOf(FHandle))) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems report DT_UNKNOWN, and a link reports DT_LNK; Stat then follows the entry,
    // so a link to a folder counts as a folder and a broken link does not.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      auto st = Stat(name);
      isDir = st && st->isDirectory;
    }
    entries.push_back({name, isDir});
  }
  return entries;
}

std::optional<FileStat> Directory::Stat(const std::string& name) const {
  // Without an open folder, the path-based stat is used on the joined name.
  if (FHandle == 0) return StatPath(FFolder + name);
  struct stat st {};
  // Flags 0 make fstatat follow links, as StatPath does.
  if (name.empty() || ::fstatat(dirfd(DirOf(FHandle)), name.c_str(), &st, 0) != 0) return std::nullopt;
  return FactsOf(st);
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  return posix::RenameNoReplace(from, to).Ok();
}

bool RenameReplace(const std::string& from, const std::string& to) {
  return posix::Rename(from, to).Ok();
}

bool CopyFileContent(const std::string& source, const std::string& target, bool replace) {
  const posix::Descriptor in(posix::Open(source, O_RDONLY | O_CLOEXEC));
  if (!in.IsOpen()) return false;
  struct stat from {};
  // fstat on the open descriptor takes the mode and times from the very file being read.
  if (::fstat(in.Get(), &from) != 0) return false;
  // Owner-only until the copy is complete and carries the source's mode.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
  posix::Descriptor out(posix::Open(target, flags, 0600));
  if (!out.IsOpen()) return false;
  const bool copied = CopyRest(in.Get(), out.Get());
  // Mode and times are applied only when every byte was copied.
  if (copied) TakeModeAndTimes(out.Get(), from);
  const bool synced = posix::Fsync(out.Get()).Ok();
  // Close runs first in the expression, so the descriptor is released whatever happened; all three
  // steps must succeed.
  return out.Close().Ok() && copied && synced;
}

bool DeleteFile(const std::string& path) { return posix::Unlink(path).Ok(); }

// The mode 0755 is requested for the new folder.
bool CreateDirectory(const std::string& path) { return posix::MakeDirectory(path, 0755).Ok(); }

bool IsRootPath(const std::string& path) {
  // "/" and "///" are roots, while "" and "/q" are not.
  return !path.empty() && path.find_first_not_of(PathDelim) == std::string::npos;
}

size_t DrivePartLength(const std::string&) { return 0; }

bool DirectoryExists(const std::string& path) {
  auto st = StatPath(path);
  return st && st->isDirectory;
}

File File::OpenRead(const std::string& path) {
  const SysCallIntResult opened = posix::Open(path, O_RDONLY | O_CLOEXEC);
  if (!opened.Ok()) throw EFOpenError("Cannot open file \"" + path + "\". " + opened.Text());
  return File(opened.returnValue, path);
}

File File::Create(const std::string& path, int permissions) {
  // The permissions matter only when the file is created; truncating an existing file keeps its
  // mode.
  const SysCallIntResult opened = posix::Open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                                              static_cast<mode_t>(permissions));
  if (!opened.Ok()) throw EFCreateError("Cannot create file \"" + path + "\". " + opened.Text());
  return File(opened.returnValue, path);
}

std::optional<File> File::OpenAppendExisting(const std::string& path) {
  // Without O_CREAT a missing file fails the open; O_APPEND sends every write to the end.
  const SysCallIntResult opened = posix::Open(path, O_RDWR | O_APPEND | O_CLOEXEC);
  if (!opened.Ok()) return std::nullopt;
  return File(opened.returnValue, path);
}

File::File(File&& other) noexcept : FHandle(other.FHandle), FPath(std::move(other.FPath)) {
  // The moved-from object holds -1, so its destructor closes nothing.
  other.FHandle = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The current file is closed before the other's descriptor is taken over.
    Close();
    FHandle = other.FHandle;
    FPath = std::move(other.FPath);
    other.FHandle = -1;
  }
  return *this;
}

File::~File() { Close(); }

void File::Close() {
  // The close result is ignored, and -1 makes a repeated Close do nothing.
  if (FHandle >= 0) ::close(Fd(FHandle));
  FHandle = -1;
}

size_t File::Read(void* buffer, size_t size) {
  const SysCallResult<ssize_t> read = posix::Read(Fd(FHandle), buffer, size);
  if (!read.Ok()) throw EReadError("Error reading file \"" + FPath + "\". " + read.Text());
  return static_cast<size_t>(read.returnValue);
}

void File::Write(const void* data, size_t size) {
  const SysCallResult<ssize_t> written = WriteAll(Fd(FHandle), static_cast<const char*>(data), size);
  if (!written.Ok()) throw EWriteError("Error writing file \"" + FPath + "\". " + written.Text());
}

int64_t File::Size() const {
  struct stat st {};
  if (::fstat(Fd(FHandle), &st) != 0) return -1;
  return st.st_size;
}

// lseek returns the new offset, here the size, or -1 on failure.
int64_t File::SeekEnd() { return ::lseek(Fd(FHandle), 0, SEEK_END); }

void File::Seek(int64_t position) {
  const SysCallResult<off_t> moved = posix::Captured(::lseek(Fd(FHandle), position, SEEK_SET), "lseek");
  // A failed seek is reported as EReadError.
  if (!moved.Ok()) throw EReadError("Error seeking file \"" + FPath + "\". " + moved.Text());
}

SysCallIntResult WriteFileAtomically(const std::string& path, const std::string& content,
                                     int permissions) {
  std::string temporary = path + ".XXXXXX";
  // The six X's are replaced in place, so temporary then holds the real name for the rename and
  // the unlink.
  const SysCallIntResult created = posix::MakeTemporaryFile(temporary);
  // Nothing was created, so there is nothing to remove.
  if (!created.Ok()) return created;
  posix::Descriptor file(created);
  const SysCallIntResult placed = FillAndRename(file, temporary, path, content, permissions);
  if (!placed.Ok()) {
    // Closing first is harmless when FillAndRename already closed; the unlink's result is ignored,
    // and the first failure is what gets returned.
    file.Close();
    posix::Unlink(temporary);
    return placed;
  }
  // The folder is flushed only after a successful rename, so that the new name survives a crash.
  SyncFolder(FolderOf(path));
  return placed;
}

std::string ReadWholeFile(const std::string& path) {
  File f = File::OpenRead(path);
  std::string content;
  char buffer[65536];
  while (size_t n = f.Read(buffer, sizeof buffer)) content.append(buffer, n);
  return content;
}

void WriteWholeFile(const std::string& path, const std::string& content, int permissions) {
  // The file is closed by its destructor, so a failing close is not reported.
  File f = File::Create(path, permissions);
  f.Write(content);
}

}  // namespace kld::platform
