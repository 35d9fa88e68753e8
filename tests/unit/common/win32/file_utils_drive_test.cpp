// Windows paths with a drive part: folder names and paths split as the
// service sees them on Windows.

#include <gtest/gtest.h>

#include "common/file_utils.h"

namespace kld {
namespace {

// The drive part keeps its trailing backslash, so a UNC root "\\server\share\" and a path rooted
// with one backslash ("\") both count as the drive; the folder then has no leading or trailing
// separator, and a path that is only a UNC root gives empty folder, name and extension.
TEST(Win32SplitFilePathTest, TheDrivePartComesFirstWithItsBackslash) {
  struct Case {
    std::string path;
    FilePathParts expected;
  };
  const Case cases[] = {
      {"C:\\out\\box\\take1.wav", {"C:\\", "out\\box", "take1", ".wav"}},
      {"C:\\take1.wav", {"C:\\", "", "take1", ".wav"}},
      {"\\\\server\\share\\out\\take1.wav", {"\\\\server\\share\\", "out", "take1", ".wav"}},
      {"\\\\server\\share\\", {"\\\\server\\share\\", "", "", ""}},
      {"\\out\\take1.wav", {"\\", "out", "take1", ".wav"}},
  };
  for (const Case& c : cases) {
    const FilePathParts parts = SplitFilePath(c.path);
    EXPECT_EQ(parts.drive, c.expected.drive) << c.path;
    EXPECT_EQ(parts.folder, c.expected.folder) << c.path;
    EXPECT_EQ(parts.name, c.expected.name) << c.path;
    EXPECT_EQ(parts.ext, c.expected.ext) << c.path;
  }
}

// Doubled backslashes after the drive collapse to one, but the two that open a UNC path stay, and
// a trailing backslash is always added.
TEST(Win32NormalizeDirTest, KeepsTheDriveAndTheUncPrefix) {
  EXPECT_EQ(NormalizeDir("C:\\dir"), "C:\\dir\\");
  EXPECT_EQ(NormalizeDir("C:\\dir\\\\sub"), "C:\\dir\\sub\\");
  EXPECT_EQ(NormalizeDir("\\\\host\\share"), "\\\\host\\share\\");
}

// MakeDirPath reports success for a drive with or without its backslash, Q: included, which need
// not exist.
TEST(Win32MakeDirPathTest, ABareDriveIsThereWithoutTouchingTheDisk) {
  EXPECT_TRUE(MakeDirPath("C:"));
  EXPECT_TRUE(MakeDirPath("Q:\\"));
}

}  // namespace
}  // namespace kld
