#pragma once
// Text helpers shared by every subsystem. Strings are byte strings (UTF-8 on
// Linux); letter-case rules that name "A" to "Z" are ASCII-only.

#include <cstdint>
#include <string>
#include <vector>

namespace kld {

// Replaces every occurrence of find, scanning left to right; replacement text
// is never searched again and an empty find leaves the source unchanged.
std::string ReplaceAll(const std::string& source, const std::string& find,
                       const std::string& replacement);

std::string LowerCaseAscii(std::string text);
std::string UpperCaseAscii(std::string text);
// The text without the blanks and tabs at its start and end.
std::string Trim(const std::string& text);
// Case-insensitive equality and ordering, as names and identities compare.
bool SameText(const std::string& a, const std::string& b);

// Reads a signed 32-bit integer the way the platform's integer conversion
// does: leading blanks, optional sign, decimal digits or hexadecimal digits
// after "$", "x", "X", "0x" or "0X"; stops at the first foreign character.
// Returns 0 when the text does not begin with a number.
int32_t ParseLeadingInteger(const std::string& text);

// Splits at CR, LF or CR LF. A final line break does not start another line;
// an empty text has no lines.
std::vector<std::string> SplitLines(const std::string& text);
// Joins lines, each followed by CR LF.
std::string JoinLinesCrLf(const std::vector<std::string>& lines);

// Comma text: items joined by commas; an item holding a character with a
// code from 0 to 32, a double quote or a comma is quoted with inner quotes
// doubled; a single empty item is written as "".
std::string ToCommaText(const std::vector<std::string>& items);
// Parses comma text: items separated by commas, or by blanks and control
// characters outside double quotes; a quoted part may hold commas and blanks
// and "" inside it stands for one quote.
std::vector<std::string> FromCommaText(const std::string& text);

// Standard base64 (RFC 2045 alphabet, "=" padding, no line breaks).
std::string Base64Encode(const std::string& bytes);

}  // namespace kld
