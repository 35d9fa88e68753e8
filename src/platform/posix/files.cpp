#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/exceptions.h"

namespace kld::platform {

const char PathDelim = '/';

namespace {

int Fd(intptr_t handle) { return static_cast<int>(handle); }

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

std::string LastErrorText() { return std::strerror(errno); }

std::optional<FileStat> StatPath(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStat out;
  out.isDirectory = S_ISDIR(st.st_mode);
  out.size = st.st_size;
  out.mtimeSeconds = st.st_mtim.tv_sec;
  out.mtimeNanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
  return out;
}

std::vector<DirEntry> ReadDirectory(const std::string& folder) {
  std::vector<DirEntry> entries;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return entries;
  std::string base = folder;
  if (!base.empty() && base.back() != PathDelim) base += PathDelim;
  while (dirent* e = readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      auto st = StatPath(base + name);
      isDir = st && st->isDirectory;
    }
    entries.push_back({name, isDir});
  }
  return entries;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  // link + unlink would not work for folders; renameat2 refuses to replace.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool RenameReplace(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool CopyFileContent(const std::string& source, const std::string& target, bool replace) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
  const int out = ::open(target.c_str(), flags, 0644);
  if (out < 0) {
    const int saved = errno;
    ::close(in);
    errno = saved;
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  const int saved = errno;
  if (::fsync(out) != 0) ok = false;
  if (::close(out) != 0) ok = false;
  ::close(in);
  errno = saved;
  return ok;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool CreateDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }

bool DirectoryExists(const std::string& path) {
  auto st = StatPath(path);
  return st && st->isDirectory;
}

File File::OpenRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + LastErrorText());
  return File(fd, path);
}

File File::Create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw EFCreateError("Cannot create file \"" + path + "\". " + LastErrorText());
  return File(fd, path);
}

std::optional<File> File::OpenAppendExisting(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return File(fd, path);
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
  if (FHandle >= 0) ::close(Fd(FHandle));
  FHandle = -1;
}

size_t File::Read(void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(Fd(FHandle), buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw EReadError("Error reading file \"" + FPath + "\". " + LastErrorText());
  }
}

void File::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(Fd(FHandle), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError("Error writing file \"" + FPath + "\". " + LastErrorText());
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

int64_t File::Size() const {
  struct stat st {};
  if (::fstat(Fd(FHandle), &st) != 0) return -1;
  return st.st_size;
}

int64_t File::Position() const { return ::lseek(Fd(FHandle), 0, SEEK_CUR); }

void File::Seek(int64_t position) {
  if (::lseek(Fd(FHandle), position, SEEK_SET) < 0)
    throw EReadError("Error seeking file \"" + FPath + "\". " + LastErrorText());
}

std::string ReadWholeFile(const std::string& path) {
  File f = File::OpenRead(path);
  std::string content;
  char buffer[65536];
  while (size_t n = f.Read(buffer, sizeof buffer)) content.append(buffer, n);
  return content;
}

void WriteWholeFile(const std::string& path, const std::string& content) {
  File f = File::Create(path);
  f.Write(content);
}

}  // namespace kld::platform
