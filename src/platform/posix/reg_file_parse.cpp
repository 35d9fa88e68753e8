// Reading the ".reg" text into the model; see reg_file.h for what is accepted.

#include "base/exceptions.h"
#include "base/text_utils.h"
#include "platform/posix/reg_file.h"

namespace kld::platform {

namespace {

bool StartsWithText(const std::string& text, const std::string& prefix) {
  // The size check comes first, so a text shorter than the prefix can never match.
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// A registry string ends at its first NUL byte, in whatever form the file
// gives it.
std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

// The file text as UTF-8 without a byte order mark.
std::string PlainUtf8(const std::string& raw) {
  // rfind with position 0 only looks at the start, so this tests for a leading UTF-8 mark; the
  // UTF-16LE mark is dropped before the rest is converted.
  if (raw.rfind("\xEF\xBB\xBF", 0) == 0) return raw.substr(3);
  if (raw.rfind("\xFF\xFE", 0) == 0) return Utf16LeToUtf8(raw.substr(2));
  return raw;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads hex digits (at least one, at most maxDigits) that make up the whole text.
bool ParseHexNumber(const std::string& text, size_t maxDigits, uint32_t& number) {
  // The digit limit rules out overflow: 8 hex digits fill a uint32_t exactly, and 2 cap a byte at
  // 0xFF.
  if (text.empty() || text.size() > maxDigits) return false;
  number = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    // Example: "1A" gives 0x1 and then (0x1 << 4) | 0xA = 26.
    number = (number << 4) | static_cast<uint32_t>(digit);
  }
  return true;
}

class Parser {
 public:
  explicit Parser(const std::string& raw) : FLines(SplitLines(PlainUtf8(raw))) {}

  RegFile Run() {
    ReadHeader();
    // FIndex starts on the header line, so the first ++ skips it; ReadHexBytes may move FIndex
    // past continuation lines, and the loop carries on after them.
    for (++FIndex; FIndex < FLines.size(); ++FIndex) ReadLine(Trim(FLines[FIndex]));
    return std::move(FFile);
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    // The number is 1-based and names the line being read, which for a continued hex value is its
    // last line read; when the file is all blank it is one past the last line.
    throw ERegistryException("Line " + std::to_string(FIndex + 1) + ": " + what);
  }

  void ReadHeader() {
    while (FIndex < FLines.size() && Trim(FLines[FIndex]).empty()) ++FIndex;
    const std::string first = FIndex < FLines.size() ? Trim(FLines[FIndex]) : std::string();
    // The comparison is exact and case-sensitive once the line is trimmed.
    if (first != "Windows Registry Editor Version 5.00" && first != "REGEDIT4")
      Fail("not a registry file (no \"Windows Registry Editor Version 5.00\" header)");
  }

  void ReadLine(const std::string& line) {
    if (line.empty() || line[0] == ';') return;
    if (line[0] == '[') return ReadSection(line);
    // Inside a deletion section, every value line is ignored, including malformed ones.
    if (FSkipping) return;
    if (FKey == nullptr) Fail("value outside of a key");
    ReadValue(line);
  }

  void ReadSection(const std::string& line) {
    // ReadLine already saw a leading "[", so line is not empty; "[" alone fails here, and "[]"
    // fails below as an empty key name.
    if (line.back() != ']') Fail("unterminated key name");
    // The path as it is kept and written back, without leading backslashes:
    // one that then starts with "-" could only be written as a deletion
    // entry, so it is read as one.
    const std::string path = NormalizeKeyPath(line.substr(1, line.size() - 2));
    FSkipping = !path.empty() && path[0] == '-';
    FKey = nullptr;
    if (FSkipping) return;
    if (path.empty()) Fail("empty key name");
    // A section that appears again later returns the same key, so its values merge with the
    // earlier ones.
    FKey = &FFile.FindOrAddKey(path);
  }

  // A quoted text starting at line[pos]; pos ends after the closing quote.
  std::string ReadQuoted(const std::string& line, size_t& pos) const {
    std::string text;
    for (++pos; pos < line.size(); ++pos) {
      const char c = line[pos];
      if (c == '"') {
        ++pos;
        return text;
      }
      if (c == '\\' && pos + 1 < line.size() && (line[pos + 1] == '\\' || line[pos + 1] == '"'))
        ++pos;
      text += line[pos];
    }
    Fail("unterminated quoted text");
  }

  void ReadValue(const std::string& line) {
    RegFileValue value;
    size_t pos = 0;
    if (line[0] == '@') pos = 1;
    else if (line[0] == '"') value.name = ReadQuoted(line, pos);
    else Fail("unrecognised line");
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    // Example: "@ =dword:1" is accepted, but "@dword:1" fails here.
    if (pos >= line.size() || line[pos] != '=') Fail("\"=\" expected after the value name");
    const std::string data = Trim(line.substr(pos + 1));
    // A "name"=- line drops a value of that name set earlier in this key and adds nothing.
    if (data == "-") return RemoveValue(value.name);
    ReadData(data, value);
    // SetValue replaces a value of the same name, so the last assignment in the file wins.
    RegFile::SetValue(*FKey, std::move(value));
  }

  void RemoveValue(const std::string& name) {
    auto& values = FKey->values;
    for (auto it = values.begin(); it != values.end(); ++it) {
      // SetValue keeps at most one value per name, so removing the first match removes it; an
      // absent name is not an error.
      if (SameText(it->name, name)) {
        values.erase(it);
        return;
      }
    }
  }

  void ReadData(const std::string& data, RegFileValue& value) {
    if (!data.empty() && data[0] == '"') {
      size_t pos = 0;
      value.type = kRegSz;
      value.data = UpToNul(ReadQuoted(data, pos));
      if (!Trim(data.substr(pos)).empty()) Fail("text after the closing quote");
    } else if (StartsWithText(data, "dword:")) {
      uint32_t number = 0;
      // Between 1 and 8 hex digits: "dword:" alone and "dword:123456789" both fail.
      if (!ParseHexNumber(data.substr(6), 8, number)) Fail("invalid dword value");
      value.type = kRegDword;
      // Little-endian: 0x12345678 is stored as the bytes 78 56 34 12.
      for (int i = 0; i < 4; ++i) value.data += static_cast<char>((number >> (8 * i)) & 0xFF);
    } else if (StartsWithText(data, "hex")) {
      ReadHexData(data, value);
    } else {
      Fail("unrecognised value data");
    }
  }

  void ReadHexData(const std::string& data, RegFileValue& value) {
    const size_t colon = data.find(':');
    if (colon == std::string::npos) Fail("\":\" expected after hex");
    // The text between "hex" and ":" is empty for "hex:", which means binary, and "(2)" for
    // "hex(2):"; the number inside is hex, so "hex(b):" is type 11.
    const std::string kind = data.substr(3, colon - 3);
    value.type = kRegBinary;
    if (!kind.empty()) {
      if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' ||
          !ParseHexNumber(kind.substr(1, kind.size() - 2), 8, value.type))
        Fail("invalid hex value type");
    }
    value.data = ReadHexBytes(data.substr(colon + 1));
    if (value.type == kRegSz || value.type == kRegExpandSz) {
      // String types arrive as UTF-16LE bytes with their terminator, for example 41 00 00 00,
      // which becomes "A".
      value.data = UpToNul(Utf16LeToUtf8(value.data));
    }
  }

  // Byte list "01,02,..." whose lines end in "\" while it continues.
  std::string ReadHexBytes(std::string list) {
    list = Trim(list);
    // Example: "01,02,\" followed by "  03" becomes "01,02,03"; a "\" on the last line of the file
    // fails.
    while (!list.empty() && list.back() == '\\') {
      list.pop_back();
      if (++FIndex >= FLines.size()) Fail("hex value continued past the end of the file");
      list += Trim(FLines[FIndex]);
    }
    std::string bytes;
    // The <= bound also reads the item after the last comma; empty items, as from a trailing comma
    // or from "hex:", are skipped.
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      const std::string item = Trim(list.substr(start, end - start));
      uint32_t byte = 0;
      if (!item.empty() && !ParseHexNumber(item, 2, byte)) Fail("invalid hex byte \"" + item + "\"");
      if (!item.empty()) bytes += static_cast<char>(byte);
      start = end + 1;
    }
    return bytes;
  }

  std::vector<std::string> FLines;
  // The current line, shared by Run, Fail and ReadHexBytes.
  size_t FIndex = 0;
  RegFile FFile;
  // The key the values are stored into; it is nullptr before the first section and inside deletion
  // sections.
  RegFileKey* FKey = nullptr;
  bool FSkipping = false;
};

}  // namespace

RegFile RegFile::Parse(const std::string& text) { return Parser(text).Run(); }

}  // namespace kld::platform
