/*
 * Implements name=value lookups over the stored lines. Every lookup goes through IndexOfName, so
 * Value and SetValue see the same first match.
 */
#include "base/string_list.h"

#include "base/text_utils.h"

namespace kld {

std::string TStringList::NameOf(const std::string& line) {
  // A line without "=" has an empty name and an empty value.
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStringList::ValueOf(const std::string& line) {
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int TStringList::IndexOfName(const std::string& name) const {
  for (size_t i = 0; i < FLines.size(); ++i) {
    // Lines without "=" are skipped, so they never match, not even an empty name.
    const size_t eq = FLines[i].find('=');
    if (eq != std::string::npos && SameText(FLines[i].substr(0, eq), name))
      return static_cast<int>(i);
  }
  return -1;
}

std::string TStringList::Value(const std::string& name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueOf(FLines[static_cast<size_t>(i)]);
}

void TStringList::SetValue(const std::string& name, const std::string& value) {
  const int i = IndexOfName(name);
  // An empty value deletes only the first matching line; later duplicates remain.
  if (value.empty()) {
    if (i >= 0) FLines.erase(FLines.begin() + i);
  } else if (i >= 0) {
    FLines[static_cast<size_t>(i)] = name + "=" + value;
  } else {
    FLines.push_back(name + "=" + value);
  }
}

std::string TStringList::Text() const { return JoinLinesCrLf(FLines); }

}  // namespace kld
