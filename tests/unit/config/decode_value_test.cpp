/*
 * Checks the two steps of reading an encoded configuration value: lenient base64 decoding, which
 * skips characters outside the alphabet and decodes short tails, and zlib inflation, which grows
 * its output as needed and stops at the stream's end. DecodeValue chains both and, on failure,
 * returns an "ERR:" text naming the exception instead of throwing, while InflateZlib throws
 * EDecompressionError. Compress, Wrapped and Unpadded make the shapes an encoded value can take in
 * a file.
 */
#include "config/decode_value.h"

#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "base/text_utils.h"

namespace kld {
namespace {

using ::testing::StartsWith;

// Sizes the buffer with compressBound, the most zlib can produce for this input, then shrinks it
// to the length compress2 reports back through size; level 9 is the one EncodeConfigValue uses.
std::string Compress(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                           reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
  EXPECT_EQ(rc, Z_OK);
  out.resize(size);
  return out;
}

// Base64 as configuration files carry it: lines of 76 characters, CR LF.
std::string Wrapped(const std::string& base64) {
  std::string out;
  // Every piece, the last one possibly shorter, ends with CR LF, so the decoder must skip both
  // characters.
  for (size_t i = 0; i < base64.size(); i += 76) out += base64.substr(i, 76) + "\r\n";
  return out;
}

std::string Unpadded(std::string base64) {
  while (!base64.empty() && base64.back() == '=') base64.pop_back();
  return base64;
}

struct Base64Case {
  const char* label;
  std::string text;
  std::string bytes;
  friend void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.label; }
};

class Base64DecodeTest : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64DecodeTest, SkipsForeignCharactersAndDecodesShortTails) {
  EXPECT_EQ(Base64DecodeLenient(GetParam().text), GetParam().bytes);
}

// A lone trailing character carries six bits, less than a byte, so it is dropped; '=' counts as a
// foreign character wherever it stands, so in "padding_inside" the six letters left decode as a
// full group of three bytes plus a two-letter tail of one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeTest,
    ::testing::Values(Base64Case{"full_group", "TWFu", "Man"},
                      Base64Case{"three_tail", "TWE", "Ma"},
                      Base64Case{"three_tail_padded", "TWE=", "Ma"},
                      Base64Case{"two_tail", "TQ", "M"},
                      Base64Case{"two_tail_padded", "TQ==", "M"},
                      Base64Case{"lone_tail_ignored", "TWFuT", "Man"},
                      Base64Case{"line_breaks_and_blanks", " TW\r\nF\tu\n", "Man"},
                      Base64Case{"padding_inside", "TQ==TWFu", "M\x04\xd6\x16"},
                      Base64Case{"all_alphabet", "+/+/", "\xfb\xff\xbf"},
                      Base64Case{"nothing", "=\r\n", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DecodeValueTest, DecodesWrappedUnpaddedText) {
  const std::string text = "username=dictation01,password=\"two words, one comma\"";
  for (const std::string& encoded :
       {Base64Encode(Compress(text)), Wrapped(Base64Encode(Compress(text))),
        Unpadded(Base64Encode(Compress(text)))}) {
    EXPECT_EQ(DecodeValue(encoded), text) << encoded;
  }
}

TEST(DecodeValueTest, GrowsTheOutputFarBeyondTheInputSize) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 7) + "\r\n";
  const std::string compressed = Compress(text);
  // The assertion makes sure the text is more than twenty times the compressed size, so the test
  // only passes if inflation grows its output well past the input size.
  ASSERT_LT(compressed.size() * 20, text.size());
  EXPECT_EQ(InflateZlib(compressed), text);
  EXPECT_EQ(DecodeValue(Wrapped(Base64Encode(compressed))), text);
}

TEST(DecodeValueTest, KeepsOutputThatFitsInTheFirstStep) {
  std::string noise;
  // A fixed-seed linear congruential generator, keeping only its top byte, gives bytes that barely
  // compress, so the inflated output stays close to the compressed size; the empty text checks the
  // other extreme.
  uint32_t state = 12345;
  for (int i = 0; i < 1000; ++i) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>(state >> 24);
  }
  EXPECT_EQ(InflateZlib(Compress(noise)), noise);
  EXPECT_EQ(InflateZlib(Compress("")), "");
}

struct FailureCase {
  const char* label;
  std::string text;
  std::string expected;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }
};

class DecodeValueFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DecodeValueFailureTest, GivesTheErrorText) {
  EXPECT_EQ(DecodeValue(GetParam().text), GetParam().expected);
}

// Cutting the compressed stream in half leaves zlib wanting more input, reported as a buffer
// error, the same text an empty or padding-only input gives.
std::string TruncatedStream() {
  const std::string whole = Compress("username=a,password=b and some more text to compress");
  return Base64Encode(whole.substr(0, whole.size() / 2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeValueFailureTest,
    ::testing::Values(
        FailureCase{"empty", "", "ERR:EDecompressionError:buffer error"},
        FailureCase{"only_padding", "====", "ERR:EDecompressionError:buffer error"},
        FailureCase{"not_zlib", Base64Encode("plain text"),
                    "ERR:EDecompressionError:data error (incorrect header check)"},
        FailureCase{"truncated", TruncatedStream(), "ERR:EDecompressionError:buffer error"}),
    [](const auto& info) { return std::string(info.param.label); });

// Unlike DecodeValue, InflateZlib throws rather than returning error text, both for a damaged
// stream and for no input at all.
TEST(DecodeValueTest, InflateRaisesTheDecompressionError) {
  EXPECT_THROW(InflateZlib("\x78\x9c\xff\xff"), EDecompressionError);
  EXPECT_THROW(InflateZlib(""), EDecompressionError);
}

TEST(DecodeValueTest, IgnoresBytesAfterTheEndOfTheStream) {
  EXPECT_EQ(InflateZlib(Compress("abc") + "trailing"), "abc");
}

}  // namespace
}  // namespace kld
