#pragma once
// The permission bits of a file, and a umask set for the life of an object,
// so a test that checks the bits of new files does not depend on the umask
// it was started with.

#include <sys/stat.h>

#include <string>

namespace kld::test {
inline namespace support {

// The permission bits (0777) of the entry at path; -1 when there is none.
inline int PermissionsOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : FOld(::umask(mask)) {}
  ~ScopedUmask() { ::umask(FOld); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t FOld;
};

}  // namespace support
}  // namespace kld::test
