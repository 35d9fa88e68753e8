/*
 * Tables of inputs and expected outputs for EncodeReportText and MiscElementName. EncodeReportText
 * writes the five markup characters as entities and each character above 0x7F as a hexadecimal
 * reference. Any byte outside a valid UTF-8 sequence gets its own reference, while control bytes
 * and NUL pass unchanged. MiscElementName drops blanks, colons, slashes, backslashes and angle
 * brackets, and lowers only A to Z.
 */
#include "reporting/report_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kld {
namespace {

struct TextCase {
  const char* what;
  std::string text;
  std::string encoded;
};

TEST(EncodeReportText, WritesEntitiesCharacterReferencesAndKeepsTheRest) {
  // For example, C3 A9 decodes to U+E9 and is written &#xE9;, and a lone Latin-1 E9 becomes the
  // same &#xE9; by the per-byte fallback.
  const TextCase cases[] = {
      {"plain text", "Upload failed", "Upload failed"},
      {"the five entities", "a<b>&\"c'd", "a&lt;b&gt;&amp;&quot;c&apos;d"},
      {"an entity's own text is encoded again", "&amp;", "&amp;amp;"},
      {"line breaks and tabs stay", "one\r\ntwo\nthree\tfour", "one\r\ntwo\nthree\tfour"},
      {"control bytes stay", std::string("\x01\x1F\x7F", 3), std::string("\x01\x1F\x7F", 3)},
      {"a NUL byte stays", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"e acute", "caf\xC3\xA9", "caf&#xE9;"},
      {"the euro sign", "5 \xE2\x82\xAC", "5 &#x20AC;"},
      {"the first character above 0x7F", "\xC2\x80", "&#x80;"},
      {"a character beyond one byte", "\xC4\x80", "&#x100;"},
      {"a character beyond the basic plane", "\xF0\x9F\x98\x80", "&#x1F600;"},
      {"the last character", "\xF4\x8F\xBF\xBF", "&#x10FFFF;"},
      {"an entity beside a character", "Z\xC3\xBCrich & Co", "Z&#xFC;rich &amp; Co"},
      {"Latin-1 bytes that are not UTF-8", "\xE9t\xE9", "&#xE9;t&#xE9;"},
      {"a stray continuation byte", "\x80", "&#x80;"},
      {"the byte 0xFF", "\xFF", "&#xFF;"},
      {"an overlong sequence", "\xC0\xAF", "&#xC0;&#xAF;"},
      {"a sequence cut off at the end", "\xE2\x82", "&#xE2;&#x82;"},
      {"a sequence cut off by an ASCII byte", "\xE2\x82X", "&#xE2;&#x82;X"},
      {"a surrogate", "\xED\xA0\x80", "&#xED;&#xA0;&#x80;"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "&#xF4;&#x90;&#x80;&#x80;"},
      {"empty", "", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.encoded, EncodeReportText(c.text)) << c.what;
  }
}

TEST(EncodeReportText, LeavesOnlySevenBitBytes) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  // The input is all 256 byte values plus two valid UTF-8 sequences; after encoding, no byte may
  // be 0x80 or above.
  for (const char c : EncodeReportText(every + "\xC3\xA9\xE2\x82\xAC")) {
    EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  }
}

TEST(MiscElementName, DropsTheListedCharactersAndLowersAsciiLetters) {
  // The name may come out empty, and the bytes of non-ASCII letters are kept as they are.
  const TextCase cases[] = {
      {"a builder fact", "Builder Version", "builderversion"},
      {"a configuration setting", "config-outbox", "config-outbox"},
      {"every removed character", "a b:c/d\\e>f<g", "abcdefg"},
      {"dots and hyphens stay", "Ver.1-X", "ver.1-x"},
      {"nothing left", " :/\\<>", ""},
      {"letters outside A to Z stay", "\xC3\x84" "B", "\xC3\x84" "b"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.encoded, MiscElementName(c.text)) << c.what;
  }
}

}  // namespace
}  // namespace kld
