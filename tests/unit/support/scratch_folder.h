#pragma once
// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// The inline namespace keeps these helpers apart from other test helpers of
// the same name in other headers (their symbols get a name of their own).
namespace kld::test {
inline namespace support {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix = "kld-test")
      : ScratchFolder(prefix, std::filesystem::temp_directory_path().string()) {}
  // A fresh folder below base instead of the temporary folder. Raises when
  // none can be made there.
  ScratchFolder(const std::string& prefix, const std::string& base) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path candidate = std::filesystem::path(base) /
          (prefix + "-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) {
        FPath = candidate;
        return;
      }
    }
    throw std::runtime_error("no scratch folder could be created");
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder's path without a trailing delimiter.
  std::string Path() const { return FPath.string(); }
  // The folder's path followed by the platform's delimiter ("/" or "\"),
  // the form folder names take in the product's code.
  std::string DirPath() const { return Path() + NativeDelimiter(); }
  // The path of an entry inside the folder; name may be written with "/",
  // which becomes the platform's delimiter.
  std::string operator/(const std::string& name) const {
    return (FPath / std::filesystem::path(name).make_preferred()).string();
  }
  static char NativeDelimiter() { return static_cast<char>(std::filesystem::path::preferred_separator); }

  // Writes a file inside the folder and returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = *this / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

 private:
  std::filesystem::path FPath;
};

// A path written with "/" in the platform's form ("\" on Windows).
// The names of a folder's entries, sorted.
inline std::vector<std::string> EntryNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string NativePath(std::string path) {
  std::replace(path.begin(), path.end(), '/', ScratchFolder::NativeDelimiter());
  return path;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or replaces the file with exactly these bytes; its folder must exist.
inline void WriteBytes(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace support
}  // namespace kld::test
