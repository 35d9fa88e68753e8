#pragma once
// Helpers of the file and path tests: laying out files inside a scratch
// folder and asking the file system about them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/scratch_folder.h"

namespace kld::test {

// A scratch folder below base (another file system, say), or null when none
// can be made there.
inline std::unique_ptr<ScratchFolder> ScratchFolderBelow(const std::string& base) {
  try {
    return std::make_unique<ScratchFolder>("kldfiles", base);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Writes content to path, creating the folders on the way.
inline void PutFile(const std::string& path, const std::string& content = "") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// An entry of that name, even a link to nothing.
inline bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

inline bool IsFolder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

// Device of the file system that holds path; 0 when it cannot be read.
inline dev_t DeviceOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

}  // namespace kld::test
