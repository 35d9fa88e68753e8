/*
 * Windows side of the system helpers: the environment and local time go through the C runtime's
 * secure variants, and file times through a handle opened only to write attributes.
 * UnreadableEntry holds a newly made file open with no sharing until its destructor closes the
 * handle, and FileSizeLimit does nothing, so Set() stays false.
 */
#include <windows.h>

#include <stdlib.h>

#include <stdexcept>

#include "support/test_system.h"

namespace kld::test {
inline namespace support {

void SetEnvironment(const std::string& name, const std::string& value) {
  ::_putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable.
void UnsetEnvironment(const std::string& name) { ::_putenv_s(name.c_str(), ""); }

std::tm LocalTimeOf(std::time_t moment) {
  std::tm local{};
  ::localtime_s(&local, &moment);
  return local;
}

bool SetLastWriteTime(const std::string& path, std::time_t moment, long nanoseconds) {
  // 100-nanosecond intervals since 1601-01-01.
  const unsigned long long intervals =
      (static_cast<unsigned long long>(moment) + 11644473600ULL) * 10000000ULL +
      static_cast<unsigned long long>(nanoseconds) / 100;
  // FILETIME takes the low 32 bits first, then the high 32 bits.
  const FILETIME time{static_cast<DWORD>(intervals), static_cast<DWORD>(intervals >> 32)};
  // Sharing read and write lets the open succeed while another handle has the file open.
  const HANDLE file = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Only the last-write time is passed; the creation and access times stay as they are.
  const bool set = ::SetFileTime(file, nullptr, nullptr, &time) != 0;
  ::CloseHandle(file);
  return set;
}

UnreadableEntry::UnreadableEntry(const std::string& path) {
  // Share mode 0 makes every other open fail while the handle is held; CREATE_NEW fails when the
  // name already exists.
  const HANDLE held = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold the file " + path);
  // The closure keeps the handle so the destructor in the header closes it.
  FRelease = [held] { ::CloseHandle(held); };
}

FileSizeLimit::FileSizeLimit(long long) {}

}  // namespace support
}  // namespace kld::test
