/*
 * Keeps the report file 7-bit: EncodeReportText passes ASCII bytes through EntityOf, and for a
 * byte of 0x80 or more asks Utf8Sequence whether a valid UTF-8 sequence starts there, writing its
 * code point, or else the lone byte, through CharacterReference. MiscElementName only filters and
 * lower-cases names.
 */
#include "reporting/report_text.h"

#include <cstdint>
#include <cstdio>

#include "base/text_utils.h"

namespace kld {

namespace {

// The length of the valid UTF-8 sequence at text[pos] and its code point;
// 0 when the bytes there are not one (a stray continuation byte, a cut-off,
// overlong or surrogate sequence, a value above U+10FFFF).
size_t Utf8Sequence(const std::string& text, size_t pos, uint32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  size_t length;
  uint32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    // Lead bytes C0, C1 and F5 to FF fall to the last branch, as do continuation bytes.
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  // Example: E2 82 AC gives 2, then 0x82, then 0x20AC in three bytes; E0 80 80 decodes to 0, below
  // the minimum 0x800, and is refused.
  return codePoint < minimum || surrogate || codePoint > 0x10FFFF ? 0 : length;
}

std::string CharacterReference(uint32_t value) {
  char text[16];
  // %02X only sets a minimum; U+10FFFF gives six digits, 11 bytes with the terminator, which fits.
  std::snprintf(text, sizeof text, "&#x%02X;", static_cast<unsigned>(value));
  return text;
}

const char* EntityOf(char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
  }
}

}  // namespace

std::string EncodeReportText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      const char* entity = EntityOf(c);
      out += entity != nullptr ? std::string(entity) : std::string(1, c);
      ++pos;
      continue;
    }
    uint32_t codePoint = 0;
    const size_t length = Utf8Sequence(text, pos, codePoint);
    out += CharacterReference(length > 0 ? codePoint : static_cast<unsigned char>(c));
    // An invalid sequence consumes only its lead byte, so the bytes after it are examined afresh.
    pos += length > 0 ? length : 1;
  }
  return out;
}

std::string MiscElementName(const std::string& name) {
  std::string result;
  for (const char c : name) {
    if (c == ' ' || c == ':' || c == '/' || c == '\\' || c == '>' || c == '<') continue;
    result += c;
  }
  return LowerCaseAscii(result);
}

}  // namespace kld
