/*
 * Holds a hive's contents as an ordered list of keys, each with ordered values. Text writes the
 * header, one bracketed section per key and one line per value, picking a quoted, dword or hex
 * form by type. Key paths are stored normalised and compared with SameText. The UTF-8 and UTF-16LE
 * converters serve the hex(1) and hex(2) forms.
 */
#include "platform/posix/reg_file.h"

#include <algorithm>
#include <cstdio>

#include "base/text_utils.h"

namespace kld::platform {

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";

bool StartsWithText(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

std::string Quote(const std::string& text) {
  // Backslashes are doubled before quotes are escaped; the other order would double the backslash
  // just added before each quote.
  return "\"" + ReplaceAll(ReplaceAll(text, "\\", "\\\\"), "\"", "\\\"") + "\"";
}

// Lower-case two-digit bytes joined by commas: "AB" gives "41,42".
std::string HexList(const std::string& bytes) {
  std::string out;
  char buffer[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(bytes[i]));
    if (i) out += ',';
    out += buffer;
  }
  return out;
}

// A quoted string cannot hold a line break, so such text goes out as the
// UTF-16LE bytes of the same type, which read back to the same text.
bool FitsInQuotes(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Each UTF-16LE string gets a two-byte NUL terminator. A four-byte dword is read little-endian, so
// bytes 2a 00 00 00 give "dword:0000002a". A dword of any other size, and every other type, falls
// through to "hex(N):" with N the type in hex.
std::string DataText(const RegFileValue& value) {
  const std::string terminator(2, '\0');
  switch (value.type) {
    case kRegSz:
      if (FitsInQuotes(value.data)) return Quote(value.data);
      return "hex(1):" + HexList(Utf8ToUtf16Le(value.data) + terminator);
    case kRegExpandSz:
      return "hex(2):" + HexList(Utf8ToUtf16Le(value.data) + terminator);
    case kRegBinary:
      return "hex:" + HexList(value.data);
    case kRegDword:
      if (value.data.size() == 4) {
        uint32_t number = 0;
        for (int i = 3; i >= 0; --i)
          number = (number << 8) | static_cast<unsigned char>(value.data[static_cast<size_t>(i)]);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "dword:%08x", number);
        return buffer;
      }
      break;
    default:
      break;
  }
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
  return prefix + HexList(value.data);
}

// Standard UTF-8 layout by range; for example 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Low byte first, as UTF-16LE requires.
void AppendUtf16Unit(std::string& out, uint32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>((unit >> 8) & 0xFF);
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when the
// bytes there are not a valid, shortest-form sequence.
size_t DecodeUtf8At(const std::string& text, size_t i, uint32_t& code) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  if (lead < 0x80) { code = lead; return 1; }
  if ((lead & 0xE0) == 0xC0) { length = 2; code = lead & 0x1F; }
  else if ((lead & 0xF0) == 0xE0) { length = 3; code = lead & 0x0F; }
  else if ((lead & 0xF8) == 0xF0) { length = 4; code = lead & 0x07; }
  else return 0;
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms fail against the smallest code each length may carry, so C0 80 (code 0 in two
  // bytes) is rejected, as are surrogates and codes above 0x10FFFF.
  static const uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// Drops empty segments, so leading, trailing and doubled backslashes vanish: "\A\\B\" gives "A\B".
// Looping while start <= size takes the last segment even without a trailing backslash.
std::string NormalizeKeyPath(const std::string& path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      if (!out.empty()) out += '\\';
      out.append(path, start, end - start);
    }
    start = end + 1;
  }
  return out;
}

std::string RegFile::Text() const {
  // Lines end in CRLF, each section is followed by a blank line, and a value with an empty name is
  // written as "@".
  std::string out = std::string(kHeader) + "\r\n\r\n";
  for (const RegFileKey& key : FKeys) {
    out += "[" + key.path + "]\r\n";
    for (const RegFileValue& value : key.values)
      out += (value.name.empty() ? std::string("@") : Quote(value.name)) + "=" + DataText(value) + "\r\n";
    out += "\r\n";
  }
  return out;
}

// Also true for an ancestor of a stored key, such as "A" when only "A\B" is stored; the backslash
// in the prefix stops "AB" from counting.
bool RegFile::KeyExists(const std::string& path) const {
  const std::string wanted = NormalizeKeyPath(path);
  const std::string prefix = wanted + "\\";
  return std::any_of(FKeys.begin(), FKeys.end(), [&](const RegFileKey& key) {
    return SameText(key.path, wanted) || StartsWithText(key.path, prefix);
  });
}

const RegFileKey* RegFile::FindKey(const std::string& path) const {
  const std::string wanted = NormalizeKeyPath(path);
  for (const RegFileKey& key : FKeys)
    if (SameText(key.path, wanted)) return &key;
  return nullptr;
}

// A new key is appended with its normalised path, so sections are written in creation order; the
// returned reference lasts only until another key is added.
RegFileKey& RegFile::FindOrAddKey(const std::string& path) {
  const std::string wanted = NormalizeKeyPath(path);
  for (RegFileKey& key : FKeys)
    if (SameText(key.path, wanted)) return key;
  FKeys.push_back({wanted, {}});
  return FKeys.back();
}

// Yields each immediate child once, including children implied only by deeper keys: for "A", the
// keys "A\B\C" and "A\B" both give "B".
std::vector<std::string> RegFile::SubKeyNames(const std::string& path) const {
  const std::string prefix = NormalizeKeyPath(path) + "\\";
  std::vector<std::string> names;
  for (const RegFileKey& key : FKeys) {
    if (key.path.size() <= prefix.size() || !StartsWithText(key.path, prefix)) continue;
    const std::string rest = key.path.substr(prefix.size());
    const std::string child = rest.substr(0, rest.find('\\'));
    const bool known = std::any_of(names.begin(), names.end(),
                                   [&](const std::string& name) { return SameText(name, child); });
    if (!known) names.push_back(child);
  }
  return names;
}

const RegFileValue* RegFile::FindValue(const RegFileKey& key, const std::string& name) {
  for (const RegFileValue& value : key.values)
    if (SameText(value.name, name)) return &value;
  return nullptr;
}

// A value whose name SameText matches is replaced in place and keeps its position; otherwise the
// new value goes to the end.
void RegFile::SetValue(RegFileKey& key, RegFileValue value) {
  for (RegFileValue& existing : key.values) {
    if (SameText(existing.name, value.name)) {
      existing = std::move(value);
      return;
    }
  }
  key.values.push_back(std::move(value));
}

std::string Utf8ToUtf16Le(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    const size_t length = DecodeUtf8At(text, i, code);
    // A byte that is not valid UTF-8 is kept as its own code, so 0xFF becomes the unit FF 00.
    if (length == 0) {
      code = static_cast<unsigned char>(text[i]);
      i += 1;
    } else {
      i += length;
    }
    // Codes above 0xFFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving the
    // units D83D and DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      AppendUtf16Unit(out, 0xD800 | (code >> 10));
      AppendUtf16Unit(out, 0xDC00 | (code & 0x3FF));
    } else {
      AppendUtf16Unit(out, code);
    }
  }
  return out;
}

std::string Utf16LeToUtf8(const std::string& bytes) {
  const auto unit = [&](size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[k + 1])) << 8);
  };
  std::string out;
  // An odd trailing byte is ignored.
  const size_t end = bytes.size() & ~static_cast<size_t>(1);
  for (size_t i = 0; i < end; i += 2) {
    uint32_t code = unit(i);
    // A high surrogate needs a whole low one after it (i + 2 < end); an unpaired surrogate of
    // either kind becomes U+FFFD.
    if (code >= 0xD800 && code <= 0xDBFF && i + 2 < end && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    AppendUtf8(out, code);
  }
  return out;
}

}  // namespace kld::platform
