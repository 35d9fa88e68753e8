#pragma once
// An ordered list of lines used as name=value pairs. Lookups by name ignore
// letter case and the first matching line wins; setting an absent name
// appends a line; setting an empty value removes the line.

#include <string>
#include <vector>

namespace kld {

class TStringList {
 public:
  std::vector<std::string>& Lines() { return FLines; }
  const std::vector<std::string>& Lines() const { return FLines; }
  size_t Count() const { return FLines.size(); }
  void Add(const std::string& line) { FLines.push_back(line); }
  void Clear() { FLines.clear(); }

  // Index of the first line whose name (text before its first "=") matches,
  // or -1.
  int IndexOfName(const std::string& name) const;
  // Value of the first matching line: everything after its first "=".
  std::string Value(const std::string& name) const;
  // Replaces the matching line in place (now spelled like name), appends one
  // when absent, or removes it when value is empty.
  void SetValue(const std::string& name, const std::string& value);

  static std::string NameOf(const std::string& line);
  static std::string ValueOf(const std::string& line);

  // All lines, each followed by CR LF.
  std::string Text() const;

 private:
  std::vector<std::string> FLines;
};

}  // namespace kld
