#pragma once
// The character rules of the error report file: how texts and element names
// are written so that the file holds only 7-bit bytes.

#include <string>

namespace kld {

// Encodes a text for the report: the double quote, "&", the apostrophe, "<"
// and ">" become "&quot;", "&amp;", "&apos;", "&lt;" and "&gt;"; every
// character above 0x7F of the UTF-8 text becomes "&#x" + its code point in
// upper-case hexadecimal, at least two digits, + ";" (é gives "&#xE9;", €
// gives "&#x20AC;"); a byte that does not belong to a valid UTF-8 sequence
// becomes "&#x" + the byte's two hexadecimal digits + ";". Every other byte,
// control characters, CR, LF and TAB included, stays as it is.
std::string EncodeReportText(const std::string& text);

// The element name of an application fact: the name without " ", ":", "/",
// "\", ">" and "<", the letters "A" to "Z" in lower case. May be empty.
std::string MiscElementName(const std::string& name);

}  // namespace kld
