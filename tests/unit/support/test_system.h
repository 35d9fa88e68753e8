#pragma once
// Small system services the tests need that the C++ library does not offer
// the same way everywhere: support/posix/ and support/win32/ implement them.

#include <ctime>
#include <functional>
#include <string>

// The inline namespace keeps these helpers apart from other test helpers of
// the same name in other headers (their symbols get a name of their own).
namespace kld::test {
inline namespace support {

// Sets or removes a variable of the process environment.
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

// The local time of the moment, as the C library breaks it down.
std::tm LocalTimeOf(std::time_t moment);

// Sets the last-write time of a file (seconds since 1970 UTC and
// nanoseconds, kept as far as the file system goes); false when the system
// refuses.
bool SetLastWriteTime(const std::string& path, std::time_t moment, long nanoseconds = 0);

// While it lives, the name stands for a directory entry that a listing of
// its folder shows but that cannot be opened for reading: a symbolic link
// to nothing on POSIX, a file held open without sharing on Windows.
class UnreadableEntry {
 public:
  explicit UnreadableEntry(const std::string& path);
  ~UnreadableEntry() {
    if (FRelease) FRelease();
  }
  UnreadableEntry(const UnreadableEntry&) = delete;
  UnreadableEntry& operator=(const UnreadableEntry&) = delete;

 private:
  std::function<void()> FRelease;
};

// While it lives, no file of this process may grow past limit bytes: a
// write beyond fails as on a full disk (EFBIG), without the signal that
// would end the process. Windows has no such limit: Set() is false there.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(long long limit);
  ~FileSizeLimit() {
    if (FRestore) FRestore();
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Set() const { return FSet; }

 private:
  std::function<void()> FRestore;
  bool FSet = false;
};

}  // namespace support
}  // namespace kld::test
