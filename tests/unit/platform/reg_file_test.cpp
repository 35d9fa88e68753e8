/*
 * Checks RegFile, which parses the text of a registry export into keys that hold named, typed
 * values, and writes such a model back as text. The parameterised value cases pass single value
 * lines through OneKeyFile, which wraps them in the header and one key section, and then compare
 * the parsed name, type and data bytes. The malformed cases must raise ERegistryException with a
 * message that names the failing line. The other tests cover case-insensitive lookup and merging
 * of keys, skipped comments and deletion entries, UTF-16 input, the exact written layout, a
 * write-then-parse round trip, key path normalisation and the two UTF converters.
 */
#include "platform/posix/reg_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/exceptions.h"

namespace kld::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

std::string OneKeyFile(const std::string& valueLines) {
  return kHeader + "[HKEY_CURRENT_USER\\Software\\K]\r\n" + valueLines + "\r\n";
}

// Builds raw bytes from small integers, so that NUL and high bytes can sit inside expected data.
// Each int is narrowed to char, so the values given should lie in 0 to 255.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// One value line, with the name, type code and data bytes it must parse to. The label names the
// case in test output, through PrintTo and the name generator.
struct ValueCase {
  const char* label;
  std::string line;
  std::string name;
  uint32_t type;
  std::string data;
  friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.label; }
};

class RegFileValueTest : public ::testing::TestWithParam<ValueCase> {};

// Each line must yield exactly one value in the single key. Data is compared as raw bytes, so for
// a DWORD it is four bytes with the lowest first, not a number.
TEST_P(RegFileValueTest, ParsesTheValueLine) {
  const ValueCase& c = GetParam();
  const RegFile file = RegFile::Parse(OneKeyFile(c.line));
  const RegFileKey* key = file.FindKey("HKEY_CURRENT_USER\\Software\\K");
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->values.size(), 1u);
  EXPECT_EQ(key->values[0].name, c.name);
  EXPECT_EQ(key->values[0].type, c.type);
  EXPECT_EQ(key->values[0].data, c.data);
}

// In nul_ends_the_text, the explicit length 17 is needed: without it the string constructor would
// stop at the NUL and the bytes after it would never reach the parser. In dword_upper, keyword and
// digits are taken in either case, and A0B0C0D0 is stored lowest byte first as d0,c0,b0,a0. An
// escape other than \" and \\, such as \t, stays as written. The hex(2) and hex(1) data is
// UTF-16LE ending in a 00,00 pair, so e9,00 becomes the two UTF-8 bytes of e acute. The hex(7) and
// hex(b) data stays as raw bytes. A trailing backslash continues a hex list after either CRLF or
// LF.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RegFileValueTest,
    ::testing::Values(
        ValueCase{"plain", "\"serverurl\"=\"https://host.test/\"", "serverurl", kRegSz,
                  "https://host.test/"},
        ValueCase{"escapes", R"("a\"b"="C:\\dir\\ \"q\"")", "a\"b", kRegSz, R"(C:\dir\ "q")"},
        ValueCase{"unknown_escape_kept", R"("n"="a\tb")", "n", kRegSz, R"(a\tb)"},
        ValueCase{"utf8", "\"n\"=\"caf\xC3\xA9\"", "n", kRegSz, "caf\xC3\xA9"},
        ValueCase{"empty", "\"n\"=\"\"", "n", kRegSz, ""},
        // As the hex forms do, a string ends at a NUL byte, so what was read
        // is what a rewrite of the file gives back.
        ValueCase{"nul_ends_the_text", std::string("\"n\"=\"An Lee\0junk\"", 17), "n", kRegSz,
                  "An Lee"},
        ValueCase{"default", "@=\"d\"", "", kRegSz, "d"},
        ValueCase{"blanks_around", "  \"n\" = \"v\"  ", "n", kRegSz, "v"},
        ValueCase{"dword", "\"n\"=dword:0000001f", "n", kRegDword, Bytes({0x1f, 0, 0, 0})},
        ValueCase{"dword_upper", "\"n\"=DWORD:A0B0C0D0", "n", kRegDword,
                  Bytes({0xd0, 0xc0, 0xb0, 0xa0})},
        ValueCase{"binary", "\"n\"=hex:01,ff,7A", "n", kRegBinary, Bytes({0x01, 0xff, 0x7a})},
        ValueCase{"binary_empty", "\"n\"=hex:", "n", kRegBinary, ""},
        ValueCase{"expand", "\"n\"=hex(2):25,00,41,00,25,00,5c,00,e9,00,00,00", "n", kRegExpandSz,
                  "%A%\\\xC3\xA9"},
        ValueCase{"sz_as_hex", "\"n\"=hex(1):61,00,0a,00,62,00,00,00", "n", kRegSz, "a\nb"},
        ValueCase{"multi_raw", "\"n\"=hex(7):61,00,00,00,00,00", "n", kRegMultiSz,
                  Bytes({0x61, 0, 0, 0, 0, 0})},
        ValueCase{"qword_raw", "\"n\"=hex(b):01,02,03,04,05,06,07,08", "n", 11u,
                  Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        ValueCase{"continued", "\"n\"=hex:01,02,\\\r\n  03,04,\\\n  05", "n", kRegBinary,
                  Bytes({1, 2, 3, 4, 5})}),
    [](const auto& info) { return std::string(info.param.label); });

// A text that must fail to parse, and the 1-based line number that the error message must name.
struct MalformedCase {
  const char* label;
  std::string text;
  int line;
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.label; }
};

class RegFileMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

// The message must contain "Line N:" for the case's line. An exception of another type escapes the
// catch and fails the test, and no exception at all reaches FAIL.
TEST_P(RegFileMalformedTest, RaisesNamingTheLine) {
  const MalformedCase& c = GetParam();
  try {
    RegFile::Parse(c.text);
    FAIL() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Line " + std::to_string(c.line) + ":"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegFileMalformedTest,
    ::testing::Values(
        MalformedCase{"no_header", "[HKEY_CURRENT_USER\\K]\r\n", 1},
        MalformedCase{"empty_text", "", 1},
        MalformedCase{"value_outside_key", kHeader + "\"n\"=\"v\"\r\n", 3},
        MalformedCase{"unterminated_name", OneKeyFile("\"n"), 4},
        MalformedCase{"unterminated_text", OneKeyFile("\"n\"=\"v"), 4},
        MalformedCase{"text_after_quote", OneKeyFile("\"n\"=\"v\"x"), 4},
        MalformedCase{"no_equals", OneKeyFile("\"n\" \"v\""), 4},
        MalformedCase{"bad_dword", OneKeyFile("\"n\"=dword:xyz"), 4},
        MalformedCase{"long_dword", OneKeyFile("\"n\"=dword:123456789"), 4},
        MalformedCase{"bad_hex_byte", OneKeyFile("\"n\"=hex:01,1g"), 4},
        MalformedCase{"bad_hex_type", OneKeyFile("\"n\"=hex(zz):01"), 4},
        MalformedCase{"unknown_data", OneKeyFile("\"n\"=42"), 4},
        MalformedCase{"continued_past_end", OneKeyFile("\"n\"=hex:01,\\"), 5},
        MalformedCase{"unterminated_section", kHeader + "[HKEY_CURRENT_USER\\K\r\n", 3},
        MalformedCase{"garbage_line", OneKeyFile("name=value"), 4}),
    [](const auto& info) { return std::string(info.param.label); });

// Sections whose paths differ only in letter case merge into one key. SubKeyNames lists direct
// children in the order their first section appears, so b, first seen through the deep path, comes
// before a.
TEST(RegFileTest, KeysAndValuesCompareWithoutLetterCaseAndKeepFileOrder) {
  const RegFile file = RegFile::Parse(
      kHeader +
      "[HKEY_CURRENT_USER\\Soft\\b\\deep]\r\n\r\n"
      "[HKEY_CURRENT_USER\\Soft\\a]\r\n\"z\"=\"1\"\r\n\"Y\"=\"2\"\r\n\r\n"
      "[hkey_current_user\\SOFT\\B]\r\n\"x\"=\"3\"\r\n\r\n"
      "[HKEY_CURRENT_USER\\Soft\\A]\r\n\"y\"=\"4\"\r\n\"w\"=\"5\"\r\n");
  // The b child comes from both Soft\b\deep and SOFT\B but is listed once, with the spelling that
  // was seen first.
  EXPECT_THAT(file.SubKeyNames("HKEY_CURRENT_USER\\soft"), ElementsAre("b", "a"));
  EXPECT_THAT(file.SubKeyNames("HKEY_CURRENT_USER\\Soft\\b"), ElementsAre("deep"));
  // The a key has no sections below it, so its child list is empty even though it holds values.
  EXPECT_TRUE(file.SubKeyNames("HKEY_CURRENT_USER\\Soft\\a").empty());

  // The second [..\A] section adds to the first; a repeated name replaces in place.
  const RegFileKey* a = file.FindKey("HKEY_CURRENT_USER\\soft\\a\\");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->values.size(), 3u);
  EXPECT_EQ(a->values[0].name, "z");
  // Y was replaced by y from the later section: the value keeps its slot at index 1 but takes the
  // new spelling and data.
  EXPECT_EQ(a->values[1].name, "y");
  EXPECT_EQ(a->values[1].data, "4");
  EXPECT_EQ(a->values[2].name, "w");
  // FindValue looks inside one given key and also ignores letter case. A name that is not there
  // gives nullptr.
  EXPECT_EQ(RegFile::FindValue(*a, "W")->data, "5");
  EXPECT_EQ(RegFile::FindValue(*a, "v"), nullptr);

  EXPECT_TRUE(file.KeyExists("HKEY_CURRENT_USER\\Soft"));  // only implied by deeper sections
  // An implied key exists but has no RegFileKey of its own, so FindKey returns nullptr for it.
  EXPECT_EQ(file.FindKey("HKEY_CURRENT_USER\\Soft"), nullptr);
  // Paths match by whole segments, so a prefix of a segment does not count.
  EXPECT_FALSE(file.KeyExists("HKEY_CURRENT_USER\\Sof"));
  EXPECT_FALSE(file.KeyExists("HKEY_CURRENT_USER\\Soft\\c"));
}

// A UTF-8 byte order mark before the header, LF line ends and comment lines are all accepted. The
// line "gone"=- removes the value set just before it, and a [-...] section is dropped together
// with the values under it.
TEST(RegFileTest, IgnoresCommentsDeletionsAndByteOrderMark) {
  const RegFile file = RegFile::Parse(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n"
      "; a comment\n"
      "[HKEY_CURRENT_USER\\K]\n\"keep\"=\"1\"\n\"gone\"=\"2\"\n\"gone\"=-\n\n"
      "[-HKEY_CURRENT_USER\\Removed]\n\"x\"=\"3\"\n"
      // Without its leading backslash this path would be written back as
      // "[-Gone]", a deletion entry, so it is one already when read.
      "[\\-Gone]\n\"y\"=\"4\"\n");
  // Only the K key remains: neither deletion section leaves a key behind.
  ASSERT_EQ(file.Keys().size(), 1u);
  ASSERT_EQ(file.Keys()[0].values.size(), 1u);
  EXPECT_EQ(file.Keys()[0].values[0].name, "keep");
  EXPECT_FALSE(file.KeyExists("HKEY_CURRENT_USER\\Removed"));
}

// The FF FE mark makes the whole text be decoded as UTF-16LE, after which parsing proceeds as it
// does for UTF-8 input.
TEST(RegFileTest, ReadsUtf16FilesWithByteOrderMark) {
  const std::string text = OneKeyFile("\"n\"=\"caf\xC3\xA9\"");
  const RegFile file = RegFile::Parse("\xFF\xFE" + Utf8ToUtf16Le(text));
  ASSERT_EQ(file.Keys().size(), 1u);
  EXPECT_EQ(file.Keys()[0].values.at(0).data, "caf\xC3\xA9");
}

// Text writes the header, then each key in the order it was first added, with its values in the
// order they were set. Each section is closed by a blank line. FindOrAddKey normalises paths, so
// "K\" and "K" are the same key, which is why the dword lands in the first section.
TEST(RegFileTest, WritesCrLfSectionsInModelOrder) {
  RegFile file;
  // Quotes and backslashes in REG_SZ text are written with a backslash before them.
  RegFile::SetValue(file.FindOrAddKey("HKEY_CURRENT_USER\\S\\K\\"), {"url", kRegSz, "C:\\x \"q\""});
  // An empty name is the default value, which is written as @.
  RegFile::SetValue(file.FindOrAddKey("HKEY_CURRENT_USER\\S\\K\\sub"), {"", kRegSz, "d"});
  RegFile::SetValue(file.FindOrAddKey("HKEY_CURRENT_USER\\S\\K"), {"n", kRegDword, Bytes({0x1f, 0, 0, 0})});
  EXPECT_EQ(file.Text(),
            kHeader +
                "[HKEY_CURRENT_USER\\S\\K]\r\n"
                "\"url\"=\"C:\\\\x \\\"q\\\"\"\r\n"
                "\"n\"=dword:0000001f\r\n"
                "\r\n"
                "[HKEY_CURRENT_USER\\S\\K\\sub]\r\n"
                "@=\"d\"\r\n"
                "\r\n");
}

// Every value kind written by Text must parse back to the same name, type and bytes, in the same
// order. Text that contains CR or LF is written as hex(1), because the parser would end a quoted
// string at the line break. DWORD data is printed as a 32-bit number, highest byte first.
TEST(RegFileTest, EveryValueKindSurvivesWriteAndRead) {
  const std::vector<RegFileValue> values = {
      {"text", kRegSz, "a \"quoted\" C:\\path\\"},
      {"lines", kRegSz, "first\r\nsecond"},
      {"expand", kRegExpandSz, "%TEMP%\\caf\xC3\xA9 \xF0\x9D\x84\x9E"},
      {"number", kRegDword, Bytes({0x78, 0x56, 0x34, 0x12})},
      {"blob", kRegBinary, Bytes({0, 1, 0xfe, 0xff})},
      {"multi", kRegMultiSz, Bytes({0x61, 0, 0, 0, 0, 0})},
      {"", kRegSz, "default"},
  };
  RegFile file;
  // FindOrAddKey returns the same key on every call, so all seven values share one section.
  for (const RegFileValue& v : values) RegFile::SetValue(file.FindOrAddKey("HKEY_LOCAL_MACHINE\\K"), v);

  const RegFile back = RegFile::Parse(file.Text());
  const RegFileKey* key = back.FindKey("HKEY_LOCAL_MACHINE\\K");
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->values.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i].name);
    EXPECT_EQ(key->values[i].name, values[i].name);
    EXPECT_EQ(key->values[i].type, values[i].type);
    EXPECT_EQ(key->values[i].data, values[i].data);
  }
  // The bytes 78,56,34,12 read lowest first give 0x12345678.
  EXPECT_THAT(file.Text(), HasSubstr("\"number\"=dword:12345678\r\n"));
  EXPECT_THAT(file.Text(), HasSubstr("\"lines\"=hex(1):"));
}

// Leading, trailing and doubled backslashes are dropped, so empty segments vanish. A path made
// only of backslashes becomes empty.
TEST(RegFileTest, NormalizesKeyPaths) {
  EXPECT_EQ(NormalizeKeyPath("\\Software\\\\Quorbeline\\KLDCONFIG\\"), "Software\\Quorbeline\\KLDCONFIG");
  EXPECT_EQ(NormalizeKeyPath("\\\\"), "");
  EXPECT_EQ(NormalizeKeyPath("a"), "a");
}

// The round trip covers UTF-8 sequences of one, two, three and four bytes. The four-byte character
// becomes two 16-bit units, the last four bytes of the expected output.
TEST(RegFileTest, Utf16ConversionKeepsEveryCharacter) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";  // A, e acute, euro, G clef
  const std::string wide = Utf8ToUtf16Le(text);
  EXPECT_EQ(wide, Bytes({0x41, 0, 0xe9, 0, 0xac, 0x20, 0x34, 0xd8, 0x1e, 0xdd}));
  EXPECT_EQ(Utf16LeToUtf8(wide), text);
  // A byte that is not UTF-8 is taken as Latin-1; an unpaired surrogate becomes U+FFFD.
  EXPECT_EQ(Utf8ToUtf16Le("\xE9"), Bytes({0xe9, 0}));
  // The lone high surrogate 00,d8 is followed by a unit that is not a surrogate. It therefore
  // becomes EF BF BD, the UTF-8 form of U+FFFD, and the A after it is kept.
  EXPECT_EQ(Utf16LeToUtf8(Bytes({0x00, 0xd8, 0x41, 0x00})), "\xEF\xBF\xBD" "A");
}

}  // namespace
}  // namespace kld::platform
