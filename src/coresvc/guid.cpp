/*
 * Makes random version 4 identifiers as braced upper-case hexadecimal text, and checks text for
 * that 38-character shape.
 */
#include "coresvc/guid.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <random>

namespace kld {

namespace {

// Where the groups of hexadecimal digits end inside the braces.
constexpr std::array<size_t, 4> kHyphens = {8, 13, 18, 23};

}  // namespace

std::string NewGuidText() {
  std::random_device random;
  std::array<uint8_t, 16> bytes{};
  // Each call of random_device is cut to its low byte, sixteen draws in all.
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "{";
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text + "}";
}

bool IsGuidText(const std::string& text) {
  // 38 is 32 digits, four hyphens and two braces.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  const std::string inner = text.substr(1, 36);
  for (size_t i = 0; i < inner.size(); ++i) {
    const bool hyphen = i == kHyphens[0] || i == kHyphens[1] || i == kHyphens[2] || i == kHyphens[3];
    // isxdigit takes both letter cases, so lower-case text passes as well.
    if (hyphen ? inner[i] != '-' : !std::isxdigit(static_cast<unsigned char>(inner[i]))) return false;
  }
  return true;
}

}  // namespace kld
