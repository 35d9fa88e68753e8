// Text helpers, date-time formatting and the name=value list.

#include <gtest/gtest.h>

#include "base/date_time.h"
#include "base/string_list.h"
#include "base/text_utils.h"

namespace kld {
namespace {

struct ReplaceCase {
  std::string source, find, replacement, expected;
};

class ReplaceAllTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTest, Replaces) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(ReplaceAll(c.source, c.find, c.replacement), c.expected)
      << "\"" << c.source << "\" find \"" << c.find << "\" by \"" << c.replacement << "\"";
}

// The replacement is never searched again, so "a--b" gives "a----b" and does not loop. Matches are
// taken left to right without overlap, so "aaa" gives "ba". An empty find leaves the text
// unchanged, and matching is case-sensitive ("Abc abc").
INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceAllTest,
    ::testing::Values(ReplaceCase{"a--b", "-", "--", "a----b"}, ReplaceCase{"abc", "", "x", "abc"},
                      ReplaceCase{"", "a", "b", ""}, ReplaceCase{"aaa", "aa", "b", "ba"},
                      ReplaceCase{"x.qberror", ".qberror", "", "x"},
                      ReplaceCase{"//a////b", "//", "/", "/a//b"},
                      ReplaceCase{"Abc abc", "abc", "X", "Abc X"},
                      ReplaceCase{"abab", "ab", "abab", "abababab"},
                      ReplaceCase{"no hit", "zz", "y", "no hit"}));

// Only ASCII letters change case: the UTF-8 bytes of accented letters stay as they are, so
// SameText treats "é" and "É" as different.
TEST(CaseTest, OnlyAsciiLettersChange) {
  EXPECT_EQ(UpperCaseAscii("take1.wav \xC3\xA9"), "TAKE1.WAV \xC3\xA9");
  EXPECT_EQ(LowerCaseAscii("TAKE1.WAV \xC3\x89"), "take1.wav \xC3\x89");
  EXPECT_TRUE(SameText("FileVersion", "FILEVERSION"));
  EXPECT_FALSE(SameText("FileVersion", "FileVersio"));
  EXPECT_FALSE(SameText("\xC3\xA9", "\xC3\x89"));
}

struct IntegerCase {
  std::string text;
  int32_t expected;
};

class ParseLeadingIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseLeadingIntegerTest, Parses) {
  EXPECT_EQ(ParseLeadingInteger(GetParam().text), GetParam().expected) << "\"" << GetParam().text << "\"";
}

// Leading blanks are skipped and reading stops at the first non-digit. "$", "0x" and "x" switch to
// hexadecimal, and a sign comes before the prefix ("-$10" gives -16). Text with no digits gives 0,
// and "1e3" gives 1 because no exponent is read.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseLeadingIntegerTest,
    ::testing::Values(IntegerCase{"8080", 8080}, IntegerCase{" 8080", 8080}, IntegerCase{"8080x", 8080},
                      IntegerCase{"$1F", 31}, IntegerCase{"", 0}, IntegerCase{"abc", 0},
                      IntegerCase{"-5", -5}, IntegerCase{"0x1f", 31}, IntegerCase{"0X1F", 31},
                      IntegerCase{"x10", 16}, IntegerCase{"+7", 7}, IntegerCase{"-$10", -16},
                      IntegerCase{"2147483647", 2147483647}, IntegerCase{"12 34", 12},
                      IntegerCase{"$", 0}, IntegerCase{"-", 0}, IntegerCase{"1e3", 1}));

struct LinesCase {
  std::string text;
  std::vector<std::string> expected;
};

class SplitLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(SplitLinesTest, Splits) { EXPECT_EQ(SplitLines(GetParam().text), GetParam().expected); }

// CR LF, LF and a lone CR each end a line, and a final line end adds no empty line. So "" gives no
// lines, "\r\n" gives one empty line, and "a\n\r" gives "a" and "" because LF then CR are two
// breaks.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitLinesTest,
    ::testing::Values(LinesCase{"", {}}, LinesCase{"one", {"one"}}, LinesCase{"a\r\nb", {"a", "b"}},
                      LinesCase{"a\nb\n", {"a", "b"}}, LinesCase{"a\rb\r\n", {"a", "b"}},
                      LinesCase{"a\n\nb", {"a", "", "b"}}, LinesCase{"\r\n", {""}},
                      LinesCase{"a\n\r", {"a", ""}}, LinesCase{"OK\r\njob=17\r\n", {"OK", "job=17"}}));

// The last line also gets CR LF, so SplitLines gives back exactly the lines joined, empty middle
// lines included.
TEST(JoinLinesCrLfTest, EveryLineEndsInCrLf) {
  EXPECT_EQ(JoinLinesCrLf({}), "");
  EXPECT_EQ(JoinLinesCrLf({"a", "", "b"}), "a\r\n\r\nb\r\n");
  EXPECT_EQ(SplitLines(JoinLinesCrLf({"a", "", "b"})), (std::vector<std::string>{"a", "", "b"}));
}

struct CommaCase {
  std::vector<std::string> items;
  std::string text;
};

class CommaTextTest : public ::testing::TestWithParam<CommaCase> {};

TEST_P(CommaTextTest, WritesAndReadsBack) {
  EXPECT_EQ(ToCommaText(GetParam().items), GetParam().text);
  EXPECT_EQ(FromCommaText(GetParam().text), GetParam().items);
}

// An item holding a blank, tab, comma or quote is quoted, with inner quotes doubled. A lone empty
// item is written as "\"\"", so it differs from the empty list, while empty items among others
// stay bare ("a,,b", ",a", "a,").
INSTANTIATE_TEST_SUITE_P(
    Table, CommaTextTest,
    ::testing::Values(CommaCase{{"a", "b"}, "a,b"}, CommaCase{{""}, "\"\""}, CommaCase{{}, ""},
                      CommaCase{{"a b"}, "\"a b\""}, CommaCase{{"a,b", "c"}, "\"a,b\",c"},
                      CommaCase{{"say \"hi\""}, "\"say \"\"hi\"\"\""},
                      CommaCase{{"tab\there"}, "\"tab\there\""}, CommaCase{{"a", "", "b"}, "a,,b"},
                      CommaCase{{"", "a"}, ",a"}, CommaCase{{"a", ""}, "a,"},
                      CommaCase{{"log1.qlog", "package.ini"}, "log1.qlog,package.ini"},
                      CommaCase{{"username=joe", "password=p w,d"},
                                "username=joe,\"password=p w,d\""}));

// Outside quotes, blanks split items as commas do and are dropped. An unterminated quote runs to
// the end of the text.
TEST(FromCommaTextTest, BlanksOutsideQuotesSeparateItems) {
  EXPECT_EQ(FromCommaText("  a b ,c  "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(FromCommaText("\"unterminated, text"), std::vector<std::string>{"unterminated, text"});
}

DateTimeParts Parts(int y, int mo, int d, int h, int mi, int s, int ms) {
  DateTimeParts p;
  p.year = y, p.month = mo, p.day = d, p.hour = h, p.minute = mi, p.second = s, p.millisecond = ms;
  return p;
}

// Day 0 is 1899-12-30, and the fraction is the time of day: noon on 1900-01-01 is 2 days plus 0.5,
// giving 2.5.
TEST(DateTimeTest, DayCountOrigin) {
  EXPECT_EQ(EncodeDateTime(Parts(1899, 12, 30, 0, 0, 0, 0)), 0.0);
  EXPECT_EQ(EncodeDateTime(Parts(1900, 1, 1, 12, 0, 0, 0)), 2.5);
  EXPECT_EQ(EncodeDateTime(Parts(1970, 1, 1, 0, 0, 0, 0)), 25569.0);
}

// A leap day and the last millisecond survive the round trip. dayOfWeek counts from Sunday as 0.
TEST(DateTimeTest, DecodeReversesEncode) {
  const DateTimeParts in = Parts(2024, 2, 29, 23, 59, 58, 999);
  const DateTimeParts out = DecodeDateTime(EncodeDateTime(in));
  EXPECT_EQ(out.year, 2024);
  EXPECT_EQ(out.month, 2);
  EXPECT_EQ(out.day, 29);
  EXPECT_EQ(out.hour, 23);
  EXPECT_EQ(out.minute, 59);
  EXPECT_EQ(out.second, 58);
  EXPECT_EQ(out.millisecond, 999);
  EXPECT_EQ(out.dayOfWeek, 4);  // a Thursday
}

struct FormatCase {
  std::string format;
  DateTimeParts parts;
  std::string expected;
};

class FormatDateTimeTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatDateTimeTest, Formats) {
  EXPECT_EQ(FormatDateTime(GetParam().format, EncodeDateTime(GetParam().parts)), GetParam().expected);
}

// Format letters match in either case ("YYYY", "HH"): "nn" is minutes, "mm" is months, "zzz" is
// zero-padded milliseconds ("042"), and "ddd" is the short day name. Other characters are copied
// as they stand.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatDateTimeTest,
    ::testing::Values(
        FormatCase{"ddd yy/mm/dd hh:nn:ss.zzz", Parts(2026, 12, 8, 3, 50, 17, 42), "Tue 26/12/08 03:50:17.042"},
        FormatCase{"yyyymmddhhnnss", Parts(2026, 12, 8, 3, 50, 17, 42), "20261208035017"},
        FormatCase{"YYYY-MM-DD HH:nn:SS", Parts(2005, 1, 2, 14, 5, 6, 0), "2005-01-02 14:05:06"},
        FormatCase{"ddd", Parts(1899, 12, 30, 0, 0, 0, 0), "Sat"},
        FormatCase{"ddd", Parts(2000, 1, 2, 0, 0, 0, 0), "Sun"},
        FormatCase{"[yy] T", Parts(2009, 7, 4, 0, 0, 0, 0), "[09] T"}));

// 0.6 ms past 23:59:59.999 rounds to the nearest millisecond, and that carries into the next day,
// month and year.
TEST(FormatDateTimeTest, RoundsToTheNextDayAtTheLastHalfMillisecond) {
  const TDateTime almostMidnight = EncodeDateTime(Parts(2026, 12, 31, 23, 59, 59, 999)) + 0.6 / 86400000.0;
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", almostMidnight), "2027-01-01 00:00:00.000");
}

TEST(TStringListTest, LookupIgnoresCaseAndTheFirstMatchWins) {
  TStringList list;
  list.Add("plain line");
  list.Add("Server=first");
  list.Add("server=second");
  list.Add("url=http://h/a=b");
  EXPECT_EQ(list.IndexOfName("SERVER"), 1);
  EXPECT_EQ(list.Value("SERVER"), "first");
  EXPECT_EQ(list.Value("url"), "http://h/a=b");
  EXPECT_EQ(list.Value("plain line"), "");
  EXPECT_EQ(list.IndexOfName("missing"), -1);
  EXPECT_EQ(list.Value("missing"), "");
}

// SetValue rewrites a matching line in place with the name as given ("Name" becomes "NAME") and
// appends an unknown name at the end. An empty value removes the line, and removing an absent name
// changes nothing. Text ends every line in CR LF.
TEST(TStringListTest, SetValueReplacesInPlaceAppendsOrRemoves) {
  TStringList list;
  list.Add("a=1");
  list.Add("Name=old");
  list.Add("c=3");
  list.SetValue("NAME", "new");
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a=1", "NAME=new", "c=3"}));
  list.SetValue("d", "4");
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a=1", "NAME=new", "c=3", "d=4"}));
  list.SetValue("name", "");
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a=1", "c=3", "d=4"}));
  list.SetValue("absent", "");
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.Text(), "a=1\r\nc=3\r\nd=4\r\n");
}

// Both split at the first "="; a line without one gives an empty name and an empty value.
TEST(TStringListTest, NameAndValueOfALine) {
  EXPECT_EQ(TStringList::NameOf("k=v=w"), "k");
  EXPECT_EQ(TStringList::ValueOf("k=v=w"), "v=w");
  EXPECT_EQ(TStringList::NameOf("no equals"), "");
  EXPECT_EQ(TStringList::ValueOf("no equals"), "");
  EXPECT_EQ(TStringList::ValueOf("k="), "");
}

}  // namespace
}  // namespace kld
