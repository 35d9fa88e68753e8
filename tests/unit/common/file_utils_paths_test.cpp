// Path texts: stamps, folder normalisation, masks and splitting.

#include <gtest/gtest.h>

#include "base/date_time.h"
#include "common/file_utils.h"
#include "support/scratch_folder.h"

namespace kld {
namespace {

TEST(DateTimeStampTest, FourteenDigitsOfTheUnshiftedValue) {
  DateTimeParts p;
  p.year = 2026, p.month = 12, p.day = 8, p.hour = 3, p.minute = 50, p.second = 17, p.millisecond = 42;
  // Milliseconds are dropped and every part is zero-padded, so year 987 becomes 0987 in the second
  // stamp.
  EXPECT_EQ(DateTimeStamp(EncodeDateTime(p)), "20261208035017");
  p.year = 987, p.month = 1, p.day = 2, p.hour = 23, p.minute = 4, p.second = 5, p.millisecond = 0;
  EXPECT_EQ(DateTimeStamp(EncodeDateTime(p)), "09870102230405");
}

struct TextCase {
  std::string input;
  std::string expected;
};

class NormalizeDirTest : public ::testing::TestWithParam<TextCase> {};

// The table is written with "/"; each case runs with the platform's
// delimiter.
TEST_P(NormalizeDirTest, Normalizes) {
  const std::string input = test::NativePath(GetParam().input);
  // Each result ends with exactly one delimiter, and an empty input becomes the root.
  EXPECT_EQ(NormalizeDir(input), test::NativePath(GetParam().expected)) << "input: " << input;
}

// Tracing "////": the first two characters "//" are kept and the remaining "//" folds to "/",
// giving "///". Keeping the first two is what lets "//host/share" survive.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeDirTest,
    ::testing::Values(TextCase{"/dir", "/dir/"}, TextCase{"/dir/", "/dir/"},
                      TextCase{"/dir//sub", "/dir/sub/"}, TextCase{"//host/share", "//host/share/"},
                      TextCase{"", "/"}, TextCase{"/", "/"}, TextCase{"a", "a/"},
                      // The first two characters stay; in the rest each pair folds once.
                      TextCase{"////", "///"}, TextCase{"/a////b", "/a//b/"},
                      TextCase{"/a///b", "/a//b/"}, TextCase{"relative/dir", "relative/dir/"}));

struct MaskCase {
  std::string name;
  std::string mask;
  bool caseSensitive;
  bool expected;
};

// Lets gtest print a readable case in failure messages instead of raw parameter bytes.
void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << "\"" << c.name << "\" vs \"" << c.mask << "\"" << (c.caseSensitive ? " (case-sensitive)" : "");
}

class MatchFileMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MatchFileMaskTest, Matches) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(MatchFileMask(c.name, c.mask, c.caseSensitive), c.expected);
}

// Without caseSensitive, ASCII letters compare equal across case. An empty mask or "*" matches
// everything. The appended dot explains two rows: "x?" matches "x" because "?" takes the dot, and
// "README" fails against its own name because the name is matched as "README.".
INSTANTIATE_TEST_SUITE_P(
    Table, MatchFileMaskTest,
    ::testing::Values(
        MaskCase{"take1", "*.wav", false, false}, MaskCase{"x", "*.*", false, true},
        MaskCase{"Take1.Wav", "*.wav", false, true}, MaskCase{"Take1.Wav", "*.wav", true, false},
        MaskCase{"take1.wav", "*.wav", true, true}, MaskCase{"TAKE1.WAV", "*.wav", false, true},
        MaskCase{"take1.wav.bak", "*.wav", false, false}, MaskCase{"anything", "", false, true},
        MaskCase{"anything.x", "*", true, true},
        // A name without a dot is matched with one appended.
        MaskCase{"README", "*.", false, true}, MaskCase{"README", "README", false, false},
        MaskCase{"x", "x?", false, true}, MaskCase{"x", "?", false, false},
        MaskCase{"a.b", "?.?", false, true}, MaskCase{"ab.c", "?.c", false, false},
        MaskCase{"abc.wav", "a?c.*", false, true}, MaskCase{"ac.wav", "a?c.*", false, false},
        // "*" gives back characters when a later part fails to match.
        MaskCase{"a.b.wav", "*.wav", false, true}, MaskCase{"aaab.wav", "*ab.wav", false, true},
        MaskCase{"abcabd.txt", "*abd*", false, true}, MaskCase{"abcabe.txt", "*abd*", false, false},
        MaskCase{"x.wav", "**.wav", false, true}, MaskCase{"x.wav", "x.wav*", false, true},
        // A literal "*" in the name is still only matched by the wildcard.
        MaskCase{"a*b.txt", "a*", false, true},
        // Only ASCII letters change case; "?" stands for a whole character.
        MaskCase{"\xC3\xA9t\xC3\xA9.wav", "\xC3\x89T\xC3\x89.WAV", false, false},
        MaskCase{"\xC3\xA9t\xC3\xA9.wav", "?t?.wav", false, true},
        MaskCase{"\xC3\xA9t\xC3\xA9.wav", "??t??.wav", false, false}));

struct SplitCase {
  std::string path;
  FilePathParts expected;
};

class SplitFilePathTest : public ::testing::TestWithParam<SplitCase> {};

// Written with "/", run with the platform's delimiter; the paths have no
// drive part on any platform.
TEST_P(SplitFilePathTest, Splits) {
  const SplitCase& c = GetParam();
  const std::string path = test::NativePath(c.path);
  // The drive is "/" in every row, even for the relative name and the empty path. The folder has
  // no leading or trailing delimiter, and the extension starts at the last dot of the name only.
  const FilePathParts parts = SplitFilePath(path);
  EXPECT_EQ(parts.drive, test::NativePath(c.expected.drive)) << path;
  EXPECT_EQ(parts.folder, test::NativePath(c.expected.folder)) << path;
  EXPECT_EQ(parts.name, c.expected.name) << path;
  EXPECT_EQ(parts.ext, c.expected.ext) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitFilePathTest,
    ::testing::Values(SplitCase{"/out/box/take1.wav", {"/", "out/box", "take1", ".wav"}},
                      SplitCase{"/take1.wav", {"/", "", "take1", ".wav"}},
                      SplitCase{"/out/box/", {"/", "out/box", "", ""}},
                      SplitCase{"/out/take1.wav.meta", {"/", "out", "take1.wav", ".meta"}},
                      SplitCase{"/out/README", {"/", "out", "README", ""}},
                      SplitCase{"/out/.hidden", {"/", "out", "", ".hidden"}},
                      SplitCase{"/out.d/take1", {"/", "out.d", "take1", ""}},
                      SplitCase{"take1.wav", {"/", "", "take1", ".wav"}},
                      SplitCase{"", {"/", "", "", ""}}));

TEST(ExtractTest, NameAndFolderAtTheLastDelimiter) {
  using test::NativePath;
  // Both split at the last delimiter. The folder part keeps that delimiter, and a name without one
  // has an empty folder.
  EXPECT_EQ(ExtractFileName(NativePath("/out/box/take1.wav")), "take1.wav");
  EXPECT_EQ(ExtractFilePath(NativePath("/out/box/take1.wav")), NativePath("/out/box/"));
  EXPECT_EQ(ExtractFileName(NativePath("/out/box/")), "");
  EXPECT_EQ(ExtractFilePath(NativePath("/out/box/")), NativePath("/out/box/"));
  EXPECT_EQ(ExtractFileName("take1.wav"), "take1.wav");
  EXPECT_EQ(ExtractFilePath("take1.wav"), "");
}

}  // namespace
}  // namespace kld
