#pragma once
// Globally unique identifiers in their registry text form.

#include <string>

namespace kld {

// A new random identifier (version 4) as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// upper-case hexadecimal digits between braces. Each call gives another one.
std::string NewGuidText();

// True when text has the form NewGuidText writes (any letter case).
bool IsGuidText(const std::string& text);

}  // namespace kld
