/*
 * Provides byte-string helpers: replacement, trimming, ASCII case folding, integer parsing, line
 * splitting and joining, comma text and base64. FromCommaText reads back the items ToCommaText
 * writes, including quoted blanks, commas and doubled quotes. SameText and JoinLinesCrLf serve the
 * name=value list.
 */
#include "base/text_utils.h"

#include <cctype>

namespace kld {

std::string ReplaceAll(const std::string& source, const std::string& find,
                       const std::string& replacement) {
  if (find.empty()) return source;
  std::string result;
  size_t start = 0;
  // Searching resumes after the replaced match, so "aaa" with find "aa" and replacement "X" gives
  // "Xa".
  for (size_t hit; (hit = source.find(find, start)) != std::string::npos; start = hit + find.size()) {
    result.append(source, start, hit - start);
    result += replacement;
  }
  result.append(source, start, std::string::npos);
  return result;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  // Only blanks and tabs are trimmed; CR and LF stay.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string LowerCaseAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string UpperCaseAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && LowerCaseAscii(a) == LowerCaseAscii(b);
}

int32_t ParseLeadingInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // Only the sign is read here and the hex prefix test follows it, so "-$1F" gives -31.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') { base = 16; ++i; }
  else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) { base = 16; ++i; }
  else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) { base = 16; i += 2; }
  // Accumulates unsigned, so more digits than 32 bits hold wrap modulo 2^32 instead of stopping. A
  // prefix with no digits after it, such as "$", gives 0.
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int digit;
    if (std::isdigit(c)) digit = c - '0';
    else if (base == 16 && std::isxdigit(c)) digit = std::tolower(c) - 'a' + 10;
    else break;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
  }
  // Negating in unsigned arithmetic lets "-2147483648" come out as the int32_t minimum.
  return static_cast<int32_t>(negative ? 0u - value : value);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      // CR LF counts as one break, but CR CR and LF LF count as two, so "a\r\n\r\nb" gives "a", ""
      // and "b".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string JoinLinesCrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

std::string ToCommaText(const std::vector<std::string>& items) {
  // Without this, the single empty item would become empty text, which FromCommaText reads as no
  // items at all.
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  std::string out;
  for (size_t n = 0; n < items.size(); ++n) {
    if (n) out += ',';
    const std::string& item = items[n];
    bool quote = false;
    for (unsigned char c : item)
      if (c <= 32 || c == '"' || c == ',') quote = true;
    out += quote ? "\"" + ReplaceAll(item, "\"", "\"\"") + "\"" : item;
  }
  return out;
}

std::vector<std::string> FromCommaText(const std::string& text) {
  std::vector<std::string> items;
  // Code 0 is not a separator, so a NUL byte stays inside an unquoted item.
  auto isSeparatorBlank = [](unsigned char c) { return c >= 1 && c <= 32; };
  size_t i = 0;
  while (i < text.size() && isSeparatorBlank(text[i])) ++i;
  while (i < text.size()) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') { item += '"'; i += 2; continue; }
          ++i;
          break;
        }
        // A quote with no closing partner runs the item to the end of the text.
        item += text[i++];
      }
      // Characters glued to the closing quote belong to the same item.
      while (i < text.size() && text[i] != ',' && !isSeparatorBlank(text[i])) item += text[i++];
    } else {
      while (i < text.size() && text[i] != ',' && !isSeparatorBlank(text[i])) item += text[i++];
    }
    items.push_back(item);
    while (i < text.size() && isSeparatorBlank(text[i])) ++i;
    // Blanks alone also end an item: "a b" and "a,b" both give a and b, while "a,,b" gives an
    // empty middle item.
    if (i < text.size() && text[i] == ',') {
      ++i;
      // A comma at the very end still ends an (empty) item.
      if (i == text.size()) items.emplace_back();
      while (i < text.size() && isSeparatorBlank(text[i])) ++i;
    }
  }
  return items;
}

std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Packs each whole three-byte group into 24 bits and emits four 6-bit indexes.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two leftover bytes are zero-padded, so "M" gives "TQ==" and "Ma" gives "TWE=".
  if (i < bytes.size()) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace kld
