#pragma once
// Helpers of the file and path tests: laying out files inside a scratch
// folder and asking the file system about them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A small outbox-like tree for the listing tests: files at several depths,
// a hidden one, letter case mixed, folders whose names look like files.
class ListingTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PutFile(out / "a.hbeat", "1");
    PutFile(out / "B.HBEAT", "2");
    PutFile(out / "take1.wav");
    PutFile(out / ".hidden.hbeat");
    PutFile(out / "x.hbeat/c.txt");
    PutFile(out / "x.hbeat/d.wav");
    PutFile(out / "x.hbeat/deeper/e.dat");
    PutFile(out / "y/f.hbeat");
    PutFile(out / "y/z/g.wav");
  }
  ScratchFolder out;
};

}  // namespace kld::test
