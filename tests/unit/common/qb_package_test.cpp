/*
 * Checks the package writer against the layout that ReadPackage reads back. A 54-byte header holds
 * the signature, total size, creation time and the index location. Compressed entries follow one
 * after another from offset 54, and after them comes a compressed index of name\key=value lines
 * and a files= line, all ending in CRLF. TQBPackage is built on a path and a clock, takes entries
 * through AddFile or AddStream, and fills the header's size and index fields in Finish. Tests that
 * only let the package go out of scope rely on its destructor writing the index as well.
 */
#include "common/qb_package.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "common/log_test_support.h"

namespace kld {
namespace {

using test::PackageImage;
using test::ReadBytes;
using test::ReadPackage;
using test::WriteBytes;

// These are the eight bytes the package holds for empty content. OneEmptyFile finds them as an
// empty file's entry (compsize=8), and WithoutEntriesHoldsOnlyTheEmptyIndex finds them as the
// whole compressed index.
const std::string kEmptyStream("\x78\xDA\x03\x00\x00\x00\x00\x01", 8);

// The fake clock fixes the creation time, so p.created can be compared exactly with FClock.Now().
class QBPackageTest : public ::testing::Test {
 protected:
  test::ScratchFolder FFolder;
  test::FakeClock FClock{test::MakeTime(2026, 12, 8, 3, 50, 17, 42)};
  std::string FPackage = FFolder / "test.qbz";
};

TEST_F(QBPackageTest, OneEmptyFile) {
  const std::string empty = FFolder / "empty.txt";
  WriteBytes(empty, "");
  {
    // The inner block ends the package's lifetime before ReadPackage opens the file.
    TQBPackage package(FPackage, FClock);
    package.AddFile(empty);
    package.Finish();
  }
  const PackageImage p = ReadPackage(FPackage);
  EXPECT_EQ(p.signatureLength, 25);
  EXPECT_EQ(p.signature, "QUORBELINE PACKAGE FORMAT");
  EXPECT_EQ(p.totalSize, static_cast<int32_t>(p.bytes.size()));
  EXPECT_EQ(p.reserved, 0);
  EXPECT_EQ(p.created, FClock.Now());
  EXPECT_EQ(p.bytes.substr(54, 8), kEmptyStream);
  // The single 8-byte entry at 54 puts the index at 54 + 8 = 62.
  EXPECT_EQ(p.indexOffset, 62);
  // A file added with AddFile gets the version "-", and its name with a backslash prefixes each of
  // its keys.
  EXPECT_EQ(p.indexText, empty + "\\version=-\r\n" +
                             empty + "\\offset=54\r\n" +
                             empty + "\\size=0\r\n" +
                             empty + "\\compsize=8\r\n" +
                             "files=" + empty + "\r\n");
  // indexLength counts the uncompressed index text.
  EXPECT_EQ(p.indexLength, static_cast<int32_t>(p.indexText.size()));
}

TEST_F(QBPackageTest, WithoutEntriesHoldsOnlyTheEmptyIndex) {
  // Even with no entries, Finish writes a compressed empty index. The file is then the 54-byte
  // header plus 8 bytes, 62 in all.
  TQBPackage(FPackage, FClock).Finish();
  const PackageImage p = ReadPackage(FPackage);
  EXPECT_EQ(p.indexOffset, 54);
  EXPECT_EQ(p.indexLength, 0);
  EXPECT_EQ(p.indexCompLength, 8);
  EXPECT_EQ(p.indexText, "");
  EXPECT_EQ(p.bytes.substr(54), kEmptyStream);
  EXPECT_EQ(p.totalSize, 62);
}

TEST_F(QBPackageTest, FileContentInflatesBackByteForByte) {
  const std::string first = FFolder / "first.log";
  const std::string second = FFolder / "second.bin";
  const std::string firstContent = test::FillerText(300000);
  const std::string secondContent = test::RandomBytes(100000, 3);
  WriteBytes(first, firstContent);
  WriteBytes(second, secondContent);
  {
    // No Finish here: the checks below depend on the destructor completing the package.
    TQBPackage package(FPackage, FClock);
    package.AddFile(first);
    package.AddFile(second);
  }
  const PackageImage p = ReadPackage(FPackage);
  struct Expected {
    std::string name, content;
  };
  for (const Expected& e : {Expected{first, firstContent}, Expected{second, secondContent}}) {
    SCOPED_TRACE(e.name);
    // Each entry is found through its offset value and inflated. The number of bytes the inflater
    // consumed must equal the recorded compsize.
    const size_t offset = std::stoul(p.Value(e.name + "\\offset"));
    size_t consumed = 0;
    EXPECT_EQ(test::Inflate(p.bytes, offset, &consumed), e.content);
    EXPECT_EQ(p.Value(e.name + "\\size"), std::to_string(e.content.size()));
    EXPECT_EQ(p.Value(e.name + "\\compsize"), std::to_string(consumed));
    EXPECT_EQ(static_cast<unsigned char>(p.bytes[offset]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(p.bytes[offset + 1]), 0xDA);
  }
  // Entries follow each other without gaps, and the index follows the last.
  const size_t secondOffset = std::stoul(p.Value(second + "\\offset"));
  EXPECT_EQ(std::stoul(p.Value(first + "\\offset")), 54u);
  // If the first compsize is C1, the second entry starts at 54 + C1, and the index starts right
  // after the second compsize.
  EXPECT_EQ(secondOffset, 54u + std::stoul(p.Value(first + "\\compsize")));
  EXPECT_EQ(static_cast<size_t>(p.indexOffset), secondOffset + std::stoul(p.Value(second + "\\compsize")));
  // files lists the names in the order they were added, separated by commas.
  EXPECT_EQ(p.Value("files"), first + "," + second);
}

// The index keys match regardless of case, so TAKE.txt's values overwrite take.txt's lines. Both
// entries' data and both names in files remain.
TEST_F(QBPackageTest, NamesDifferingOnlyInCaseShareTheirIndexLines) {
  const std::string lower = FFolder / "take.txt";
  const std::string upper = FFolder / "TAKE.txt";
  WriteBytes(lower, "lower case content");
  WriteBytes(upper, "the upper case file, longer");
  {
    TQBPackage package(FPackage, FClock);
    package.AddFile(lower);
    package.AddFile(upper);
  }
  const PackageImage p = ReadPackage(FPackage);
  size_t firstLength = 0;
  EXPECT_EQ(test::Inflate(p.bytes, 54, &firstLength), "lower case content");
  // The second entry starts right after the bytes the first one consumed.
  EXPECT_EQ(test::Inflate(p.bytes, 54 + firstLength), "the upper case file, longer");
  // The second entry's values replaced the first one's in place.
  EXPECT_EQ(p.indexText, upper + "\\version=-\r\n" +
                             upper + "\\offset=" + std::to_string(54 + firstLength) + "\r\n" +
                             upper + "\\size=27\r\n" +
                             upper + "\\compsize=" + p.Value(upper + "\\compsize") + "\r\n" +
                             "files=" + lower + "," + upper + "\r\n");
  // The upper entry's compsize is everything between its offset and the index.
  EXPECT_EQ(std::stoul(p.Value(upper + "\\compsize")), p.indexOffset - 54 - firstLength);
}

TEST_F(QBPackageTest, StreamNamesAndVersionsAsHandedIn) {
  const std::string source = FFolder / "source";
  WriteBytes(source, "abc");
  struct Case {
    std::string name, version, filesLine, versionLine;
  };
  // A name with a blank, quote or comma is quoted in files=, with inner quotes doubled, while a
  // plain name stays bare. An empty version writes no version line, so the offset line comes
  // first.
  const Case cases[] = {
      {"/opt/Program Files/a.log", "1.2", "files=\"/opt/Program Files/a.log\"", "/opt/Program Files/a.log\\version=1.2"},
      {"say \"hi\",now", "-", "files=\"say \"\"hi\"\",now\"", "say \"hi\",now\\version=-"},
      {"plain", "", "files=plain", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TQBPackage package(FPackage, FClock);
      platform::File file = platform::File::OpenRead(source);
      package.AddStream(file, c.name, c.version);
    }
    const PackageImage p = ReadPackage(FPackage);
    ASSERT_FALSE(p.indexLines.empty());
    EXPECT_EQ(p.indexLines.back(), c.filesLine);
    if (c.versionLine.empty())
      EXPECT_EQ(p.indexLines.front(), c.name + "\\offset=54") << "an empty version leaves no line";
    else
      EXPECT_EQ(p.indexLines.front(), c.versionLine);
    EXPECT_EQ(p.EntryAt(54), "abc");
  }
}

// Four bytes are read before AddStream, yet all ten are packed and size=10, so AddStream starts
// from the stream's beginning, not its current position.
TEST_F(QBPackageTest, StreamIsReadFromItsBeginning) {
  const std::string source = FFolder / "source";
  WriteBytes(source, "0123456789");
  {
    TQBPackage package(FPackage, FClock);
    platform::File file = platform::File::OpenRead(source);
    char skipped[4];
    ASSERT_EQ(file.Read(skipped, sizeof skipped), sizeof skipped);
    package.AddStream(file, "digits", "-");
  }
  const PackageImage p = ReadPackage(FPackage);
  EXPECT_EQ(p.EntryAt(54), "0123456789");
  EXPECT_EQ(p.Value("digits\\size"), "10");
}

// Byte 0 is 25 (0x19), the signature's length, and bytes 1 to 25 hold the signature. The 8 bytes
// from 26 and the 12 bytes from 42 stay zero until Finish. The creation time sits as a double at
// 34, and the entry is already complete at 54.
TEST_F(QBPackageTest, UnfinishedPackageHasZerosInSizeAndIndexFields) {
  const std::string log = FFolder / "a.log";
  WriteBytes(log, "some text");
  TQBPackage package(FPackage, FClock);
  package.AddFile(log);
  const std::string onDisk = ReadBytes(FPackage);
  ASSERT_GT(onDisk.size(), 54u);
  EXPECT_EQ(onDisk.substr(0, 26), std::string("\x19") + "QUORBELINE PACKAGE FORMAT");
  EXPECT_EQ(onDisk.substr(26, 8), std::string(8, '\0'));
  EXPECT_EQ(test::DoubleAt(onDisk, 34), FClock.Now());
  EXPECT_EQ(onDisk.substr(42, 12), std::string(12, '\0'));
  EXPECT_EQ(test::Inflate(onDisk, 54), "some text");

  package.Finish();
  const PackageImage p = ReadPackage(FPackage);
  EXPECT_EQ(p.totalSize, static_cast<int32_t>(p.bytes.size()));
  // The index goes exactly where the unfinished file ended, so nothing was written between the
  // entry and Finish.
  EXPECT_EQ(static_cast<size_t>(p.indexOffset), onDisk.size());
}

TEST_F(QBPackageTest, ReplacesAnExistingFile) {
  // A larger existing file is truncated, and only the 62 bytes of an empty package remain.
  WriteBytes(FPackage, std::string(10000, 'x'));
  TQBPackage(FPackage, FClock).Finish();
  const PackageImage p = ReadPackage(FPackage);
  EXPECT_EQ(p.bytes.size(), 62u);
}

TEST_F(QBPackageTest, FileThatCannotBeCreated) {
  // A regular file in the path makes creation impossible. rfind(prefix, 0) == 0 checks that the
  // message starts with the quoted path.
  WriteBytes(FFolder / "afile", "a regular file");
  const std::string impossible = FFolder / "afile/sub.qbz";
  try {
    TQBPackage package(impossible, FClock);
    FAIL() << "created";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot create file \"" + impossible + "\". ", 0), 0u) << e.Message();
  }
}

// A missing source makes AddFile throw EFOpenError, and only the message's prefix is checked.
TEST_F(QBPackageTest, MissingFileCannotBeAdded) {
  const std::string missing = FFolder / "missing.log";
  TQBPackage package(FPackage, FClock);
  try {
    package.AddFile(missing);
    FAIL() << "added";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot open file \"" + missing + "\". ", 0), 0u) << e.Message();
  }
}

}  // namespace
}  // namespace kld
