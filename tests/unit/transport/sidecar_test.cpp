// Reading the ".meta" sidecar of a dictation into form fields.

#include "transport/sidecar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/exceptions.h"

namespace kld {
namespace {

// name=value|key for each field, in order.
std::vector<std::string> Described(const std::vector<TSidecarField>& fields) {
  std::vector<std::string> lines;
  // One "name=value|key" line per field, so a vector comparison checks order, values and keys at
  // once.
  for (const TSidecarField& f : fields) lines.push_back(f.name + "=" + f.value + "|" + f.key);
  return lines;
}

// Each child of the root becomes a field named by its tag, holding only its own text, so
// <deep><a>b</a></deep> yields an empty value. Children of a child named exactly "meta" become
// meta[x] with key meta.x. Attributes and deeper levels are ignored. Entity and character
// references are resolved, so &#233; becomes the two UTF-8 bytes.
TEST(SidecarFields, FollowTheDocument) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"children of the root, then those of meta",
       "<job><worktype>letter</worktype><urgent></urgent><meta><dept>cardio</dept></meta></job>",
       {"worktype=letter|worktype", "urgent=|urgent", "meta[dept]=cardio|meta.dept"}},
      {"references resolved, attributes and deeper elements ignored",
       "<?xml version=\"1.0\"?><d a=\"1\"><note x=\"y\">a &amp; b &#233;</note>"
       "<meta><x a=\"1\"/><y><z>deep</z></y></meta><deep><a>b</a></deep></d>",
       {"note=a & b \xC3\xA9|note", "meta[x]=|meta.x", "meta[y]=|meta.y", "deep=|deep"}},
      {"meta is compared exactly", "<r><Meta><a>1</a></Meta></r>", {"Meta=|Meta"}},
      {"a root without children", "<job/>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Described(ReadSidecarFields(c.text)), c.fields);
  }
}

// The cases are an unclosed element, an empty text and a second root. Each must raise an Exception
// whose message contains " at offset ".
TEST(SidecarFields, RefuseAMalformedDocumentNamingTheOffset) {
  for (const std::string text : {"<job><unclosed></job>", "", "<a>1</a><b>"}) {
    SCOPED_TRACE(text);
    try {
      ReadSidecarFields(text);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_THAT(e.Message(), ::testing::HasSubstr(" at offset "));
    }
  }
}

}  // namespace
}  // namespace kld
