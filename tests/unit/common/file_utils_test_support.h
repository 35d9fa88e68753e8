#pragma once
// A temporary folder per test, removed with everything in it at the end,
// and small helpers to lay out files inside it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kld::test {

// Creates a fresh folder below base (the system's temporary folder when
// empty); the path ends in "/".
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& base = "") {
    std::string root = base.empty() ? std::filesystem::temp_directory_path().string() : base;
    std::string pattern = root + "/kldfiles_XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) FPath = pattern + "/";
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
  }
  bool Valid() const { return !FPath.empty(); }
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& relative) const { return FPath + relative; }

 private:
  std::string FPath;
};

// Writes content to path, creating the folders on the way.
inline void PutFile(const std::string& path, const std::string& content = "") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string FileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Device of the file system that holds path; 0 when it cannot be read.
inline dev_t DeviceOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

}  // namespace kld::test
