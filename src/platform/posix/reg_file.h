#pragma once
// The ".reg" export format as an in-memory model: the text of one hive file
// parsed into keys (sections) holding typed values, and written back.
//
// Reading accepts "Windows Registry Editor Version 5.00" (or "REGEDIT4") as
// the first line, UTF-8 with or without a byte order mark (UTF-16LE with its
// mark is converted), CR LF or LF line ends, ";" comment lines, hex values
// continued over several lines with a trailing "\", and ignores deletion
// entries ("[-Key]" sections, "name"=- values). Writing produces CR LF lines,
// one section per key in model order, each followed by a blank line.
//
// Key paths are full paths as in the section headers
// ("HKEY_CURRENT_USER\Software\Quorbeline"); key and value names compare
// without regard to letter case (ASCII). Sub-keys exist implicitly when a
// deeper section names them, and are enumerated in the order they first
// appear in the file.

#include <cstdint>
#include <string>
#include <vector>

namespace kld::platform {

// Registry value type numbers, as written in "hex(N):".
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

struct RegFileValue {
  std::string name;  // "" for the key's default value ("@")
  uint32_t type = kRegSz;
  // UTF-8 text for kRegSz and kRegExpandSz, up to its first NUL; the raw
  // bytes for every other type (a dword as four little-endian bytes).
  std::string data;
};

struct RegFileKey {
  std::string path;  // normalised: no empty names, no leading or trailing "\"
  std::vector<RegFileValue> values;
};

// Joins the non-empty names of a key path with single backslashes.
std::string NormalizeKeyPath(const std::string& path);

class RegFile {
 public:
  // Parses the text of a hive file; raises ERegistryException naming the
  // line when the text is not in the format.
  static RegFile Parse(const std::string& text);
  // The file text: header, blank line, then each key's section.
  std::string Text() const;

  const std::vector<RegFileKey>& Keys() const { return FKeys; }

  // True when a section names the key or a key below it.
  bool KeyExists(const std::string& path) const;
  // The key's own section; nullptr when it has none.
  const RegFileKey* FindKey(const std::string& path) const;
  // The key's section, appended when it has none.
  RegFileKey& FindOrAddKey(const std::string& path);
  // Names of the direct sub-keys, in the order they first appear.
  std::vector<std::string> SubKeyNames(const std::string& path) const;

  // The named value of a key; nullptr when absent.
  static const RegFileValue* FindValue(const RegFileKey& key, const std::string& name);
  // Replaces the value of that name in place or appends it.
  static void SetValue(RegFileKey& key, RegFileValue value);

 private:
  std::vector<RegFileKey> FKeys;
};

// UTF-8 to UTF-16LE bytes (no terminator); bytes that are not valid UTF-8
// are taken as Latin-1 characters.
std::string Utf8ToUtf16Le(const std::string& text);
// UTF-16LE bytes to UTF-8; an odd last byte is ignored and unpaired
// surrogates become U+FFFD.
std::string Utf16LeToUtf8(const std::string& bytes);

}  // namespace kld::platform
