/*
 * Escapes text for XML while checking it is valid UTF-8, and builds documents by appending markup
 * to a string. Escape walks the text one UTF-8 sequence at a time. It raises EConvertError on
 * invalid sequences, on U+FFFE and U+FFFF, and on forbidden control bytes, and it replaces only
 * single-byte characters with references. TXmlWriter keeps a stack of open element names and a
 * flag for a start tag still waiting for its '>'. That flag lets attributes be appended and lets
 * an empty element close as "/>".
 */
#include "coresvc/xml_writer.h"

#include <cstdint>

#include "base/exceptions.h"

namespace kld {

namespace {

[[noreturn]] void RaiseNotXml(const std::string& what, size_t offset) {
  throw EConvertError("Text cannot be written as XML: " + what + " at offset " + std::to_string(offset));
}

// The length of the UTF-8 sequence starting at text[i], 0 when the bytes
// there are not a valid sequence (overlong forms and surrogates included).
size_t SequenceLength(const std::string& text, size_t i) {
  // A byte past the end reads as 0, which is never a continuation byte, so a sequence cut off at
  // the end yields 0 instead of reading out of range.
  const auto byte = [&text](size_t n) { return n < text.size() ? static_cast<uint8_t>(text[n]) : 0; };
  const auto continuation = [&byte](size_t n) { return (byte(n) & 0xC0) == 0x80; };
  const uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  // Lead bytes C0 and C1 are excluded because they can only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(i + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const uint8_t second = byte(i + 1);
    // E0 followed by a byte below A0 would be overlong, and ED followed by A0 or above encodes a
    // surrogate. For example, ED A0 80 gives 0.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0)) return 0;
    return continuation(i + 1) && continuation(i + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const uint8_t second = byte(i + 1);
    // F0 followed by a byte below 90 would be overlong, and F4 followed by 90 or above would
    // exceed U+10FFFF.
    if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) return 0;
    return continuation(i + 1) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
  }
  return 0;
}

// U+FFFE and U+FFFF are not XML characters.
bool IsNonCharacter(const std::string& text, size_t i) {
  return text.compare(i, 3, "\xEF\xBF\xBE") == 0 || text.compare(i, 3, "\xEF\xBF\xBF") == 0;
}

// The entity or character reference for an ASCII character, "" when it is
// written as itself. Raises for the control characters XML cannot carry.
std::string ReferenceFor(char c, bool attribute, size_t offset) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\r': return "&#xD;";
    case '"': return attribute ? "&quot;" : "";
    case '\'': return attribute ? "&apos;" : "";
    case '\t': return attribute ? "&#x9;" : "";
    case '\n': return attribute ? "&#xA;" : "";
    default: break;
  }
  // Tab and line feed in text already left the switch as "", so only the other control bytes reach
  // this check.
  if (static_cast<uint8_t>(c) < 0x20) {
    RaiseNotXml("the control character " + std::to_string(static_cast<int>(c)), offset);
  }
  return "";
}

std::string Escape(const std::string& text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceLength(text, i);
    if (length == 0) RaiseNotXml("a byte that is not UTF-8", i);
    if (length == 3 && IsNonCharacter(text, i)) RaiseNotXml("a non-character", i);
    // Multi-byte characters never need a reference and are copied as they are.
    const std::string reference = length == 1 ? ReferenceFor(text[i], attribute, i) : "";
    if (reference.empty()) {
      out.append(text, i, length);
    } else {
      out += reference;
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string XmlEscapeText(const std::string& text) { return Escape(text, false); }

std::string XmlEscapeAttribute(const std::string& value) { return Escape(value, true); }

TXmlWriter::TXmlWriter() : FXml("<?xml version=\"1.0\" encoding=\"utf-8\"?>") {}

void TXmlWriter::CloseStartTag() {
  if (!FStartTagOpen) return;
  FXml += '>';
  FStartTagOpen = false;
}

void TXmlWriter::StartElement(const std::string& name) {
  CloseStartTag();
  FXml += '<' + name;
  FOpen.push_back(name);
  FStartTagOpen = true;
}

void TXmlWriter::Attribute(const std::string& name, const std::string& value) {
  // The flag is cleared by the first content or by EndElement, so an attribute written after
  // either raises.
  Assert(FStartTagOpen, "An attribute must follow its element's start", "coresvc/xmlWriter", __LINE__);
  FXml += ' ' + name + "=\"" + XmlEscapeAttribute(value) + '"';
}

void TXmlWriter::Text(const std::string& text) {
  // Escaping happens before the start tag is closed, so if it raises, FXml is left unchanged.
  const std::string escaped = XmlEscapeText(text);
  CloseStartTag();
  FXml += escaped;
}

void TXmlWriter::EndElement() {
  Assert(!FOpen.empty(), "No element is open", "coresvc/xmlWriter", __LINE__);
  // A start tag that is still open means the element got no content, so it is closed as "/>".
  if (FStartTagOpen) {
    FXml += "/>";
    FStartTagOpen = false;
  } else {
    FXml += "</" + FOpen.back() + '>';
  }
  FOpen.pop_back();
}

void TXmlWriter::TextElement(const std::string& name, const std::string& text) {
  StartElement(name);
  Text(text);
  EndElement();
}

}  // namespace kld
