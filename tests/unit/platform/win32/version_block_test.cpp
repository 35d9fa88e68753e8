// The version resource that the build compiles into every executable, read
// back through GetFileVersionInfo: from the running test executable, from
// files without one, and from copies whose resource has been damaged.

#include "platform/version_block.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/process_info.h"
#include "support/scratch_folder.h"

namespace kld::platform {
namespace {

using test::ReadBytes;
using test::ScratchFolder;
using Strings = std::vector<std::pair<std::string, std::string>>;

// UTF-16 (little-endian) bytes of an ASCII text.
std::string Utf16(const std::string& text) {
  std::string bytes;
  for (const char c : text) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// A copy of the running executable with every occurrence of pattern
// replaced by replacement (of the same length); "" when there is none.
std::string CopyReplacing(const ScratchFolder& folder, const std::string& name,
                          const std::string& pattern, const std::string& replacement) {
  std::string bytes = ReadBytes(ExecutablePath());
  bool found = false;
  for (size_t at = bytes.find(pattern); at != std::string::npos; at = bytes.find(pattern, at + 1)) {
    bytes.replace(at, replacement.size(), replacement);
    found = true;
  }
  return found ? folder.Write(name, bytes) : std::string();
}

TEST(Win32VersionBlockTest, RunningExecutableHasTheProjectVersion) {
  const VersionBlock block = ReadVersionBlock(ExecutablePath());
  ASSERT_EQ(block.status, VersionBlock::Status::Present);
  EXPECT_EQ(block.strings, (Strings{{"FileVersion", KLD_PROJECT_VERSION},
                                    {"ProductName", "KLDUploader"}}));
}

TEST(Win32VersionBlockTest, FilesWithoutAResourceHaveNone) {
  const ScratchFolder folder;
  for (const std::string& path :
       {folder.Write("notes.txt", "no program"), folder / "missing.exe", folder.Path()}) {
    const VersionBlock block = ReadVersionBlock(path);
    EXPECT_EQ(block.status, VersionBlock::Status::Absent) << path;
    EXPECT_TRUE(block.strings.empty()) << path;
  }
}

TEST(Win32VersionBlockTest, AResourceWithoutItsSignatureOrRootIsMalformed) {
  const ScratchFolder folder;
  const std::string signature("\xBD\x04\xEF\xFE", 4);
  const struct {
    std::string name, pattern, replacement;
  } cases[] = {
      {"signature.exe", signature, std::string("\xBD\x04\xEF\xFF", 4)},
      {"root.exe", Utf16("VS_VERSION_INFO"), Utf16("XS_VERSION_INFO")},
  };
  for (const auto& c : cases) {
    const std::string copy = CopyReplacing(folder, c.name, c.pattern, c.replacement);
    ASSERT_FALSE(copy.empty()) << c.name;
    const VersionBlock block = ReadVersionBlock(copy);
    EXPECT_EQ(block.status, VersionBlock::Status::Malformed) << c.name;
    EXPECT_TRUE(block.strings.empty()) << c.name;
  }
}

TEST(Win32VersionBlockTest, StringsComeFromTheFirstTranslationsTable) {
  const ScratchFolder folder;
  // The table's name no longer matches the translation list: the first
  // table is read all the same.
  const std::string copy = CopyReplacing(folder, "table.exe", Utf16("040904E4"), Utf16("040704B0"));
  ASSERT_FALSE(copy.empty());
  const VersionBlock block = ReadVersionBlock(copy);
  ASSERT_EQ(block.status, VersionBlock::Status::Present);
  EXPECT_EQ(block.strings.front(), (std::pair<std::string, std::string>("FileVersion", KLD_PROJECT_VERSION)));
}

}  // namespace
}  // namespace kld::platform
