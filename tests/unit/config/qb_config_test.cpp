/*
 * Tests the in-memory settings store, a list of name=value lines looked up by name without regard
 * to letter case. WriteText replaces the first match in place, taking the new spelling of the
 * name, appends when the name is absent and removes the line for an empty value; ReadText,
 * ReadNumber and ReadFlag read the first match and write nothing. RegistryKeyPath gives the key
 * the store is saved under.
 */
#include "config/qb_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kld {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Lines = std::vector<std::string>;

// Sets the lines directly, bypassing WriteText, so a test can start from duplicates and mixed-case
// names.
TQBConfig StoreWith(const Lines& lines) {
  TQBConfig store("test");
  store.Entries().Lines() = lines;
  return store;
}

struct WriteTextCase {
  const char* label;
  Lines before;
  std::string name, value;
  Lines after;
  friend void PrintTo(const WriteTextCase& c, std::ostream* os) { *os << c.label; }
};

class WriteTextTest : public ::testing::TestWithParam<WriteTextCase> {};

TEST_P(WriteTextTest, ReplacesAppendsOrRemoves) {
  const WriteTextCase& c = GetParam();
  TQBConfig store = StoreWith(c.before);
  store.WriteText(c.name, c.value);
  EXPECT_THAT(store.Entries().Lines(), ElementsAreArray(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteTextTest,
    ::testing::Values(
        WriteTextCase{"empty_value_on_empty_store", {}, "a", "", {}},
        WriteTextCase{"empty_value_removes", {"x=0", "a=1", "y=2"}, "a", "", {"x=0", "y=2"}},
        WriteTextCase{"replaces_in_place_spelled_anew", {"x=0", "a=1"}, "A", "2", {"x=0", "A=2"}},
        WriteTextCase{"appends_when_absent", {"x=0"}, "b", "3", {"x=0", "b=3"}},
        WriteTextCase{"first_match_only", {"a=1", "A=2"}, "a", "9", {"a=9", "A=2"}},
        WriteTextCase{"value_with_equals", {}, "k", "a=b", {"k=a=b"}},
        WriteTextCase{"path_name", {"proxy\\port=1"}, "PROXY\\PORT", "8080", {"PROXY\\PORT=8080"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Only the first '=' splits name from value, so a URL query or "a=b" survives whole; of "Dup" and
// "dup" the first wins, and a missing name reads as empty.
TEST(QBConfigTest, ReadTextIgnoresLetterCaseAndKeepsLaterEquals) {
  const TQBConfig store = StoreWith({"serverurl=https://host.test/a?b=c", "k=a=b", "Dup=1", "dup=2"});
  EXPECT_EQ(store.ReadText("SERVERURL"), "https://host.test/a?b=c");
  EXPECT_EQ(store.ReadText("k"), "a=b");
  EXPECT_EQ(store.ReadText("DUP"), "1");
  EXPECT_EQ(store.ReadText("missing"), "");
}

struct NumberCase {
  std::string value;
  int32_t expected;
};

class ReadNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumberTest, ReadsTheLeadingInteger) {
  TQBConfig store("test");
  store.WriteText("port", GetParam().value);
  EXPECT_EQ(store.ReadNumber("port"), GetParam().expected);
}

// Leading spaces are skipped and reading stops at the first non-digit; "$1F" is hexadecimal,
// 1*16+15 = 31, as is "0x10", giving 16, and text with no digits, or none at all, reads as 0.
INSTANTIATE_TEST_SUITE_P(Cases, ReadNumberTest,
                         ::testing::Values(NumberCase{"8080", 8080}, NumberCase{" 8080", 8080},
                                           NumberCase{"8080x", 8080}, NumberCase{"$1F", 31},
                                           NumberCase{"", 0}, NumberCase{"abc", 0},
                                           NumberCase{"-12", -12}, NumberCase{"0x10", 16}));

// "N" replaces "n=1" in its place with the new spelling while "zero" is appended, so the order
// becomes a, N, z, zero.
TEST(QBConfigTest, WriteNumberWritesDecimalInPlaceOrAppends) {
  TQBConfig store = StoreWith({"a=x", "n=1", "z=y"});
  store.WriteNumber("N", -42);
  store.WriteNumber("zero", 0);
  EXPECT_THAT(store.Entries().Lines(), ElementsAre("a=x", "N=-42", "z=y", "zero=0"));
  EXPECT_EQ(store.ReadNumber("n"), -42);
}

struct FlagCase {
  std::string value;
  bool expected;
};

class ReadFlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ReadFlagTest, TrueOnlyForCapitalT) {
  TQBConfig store = StoreWith({"debug=" + GetParam().value, "other=1"});
  EXPECT_EQ(store.ReadFlag("DEBUG"), GetParam().expected);
  EXPECT_THAT(store.Entries().Lines(), ElementsAre("debug=" + GetParam().value, "other=1"));
}

// Only the exact single capital "T" is true: no case folding, no other true words and no trimming,
// as "T " shows; the store is checked afterwards to prove reading writes no default.
INSTANTIATE_TEST_SUITE_P(Cases, ReadFlagTest,
                         ::testing::Values(FlagCase{"T", true}, FlagCase{"t", false},
                                           FlagCase{"TRUE", false}, FlagCase{"1", false},
                                           FlagCase{"F", false}, FlagCase{"T ", false}));

TEST(QBConfigTest, ReadFlagOfAnAbsentNameIsFalseAndWritesNothing) {
  const TQBConfig store = StoreWith({"a=1"});
  EXPECT_FALSE(store.ReadFlag("proxyuseauth"));
  EXPECT_FALSE(store.ReadFlag("ProxyUseAuth"));
  EXPECT_THAT(store.Entries().Lines(), ElementsAre("a=1"));
}

TEST(QBConfigTest, KeyPathNamesTheCompanyAndTheStore) {
  EXPECT_STREQ(kRegistryCompany, "Quorbeline");
  EXPECT_EQ(TQBConfig("qbpack").RegistryKeyPath(), "Software\\Quorbeline\\qbpack\\");
}

}  // namespace
}  // namespace kld
