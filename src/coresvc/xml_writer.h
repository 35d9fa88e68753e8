#pragma once
// A small writer of UTF-8 XML documents. Element and attribute names are the
// caller's own constants and are written as given; every text and attribute
// value is escaped, so no value can end an element or inject markup.

#include <string>
#include <vector>

namespace kld {

// The text as XML character data: "&", "<" and ">" become entity references
// and a carriage return becomes "&#xD;", so that it survives the line-end
// normalisation of the reader. Raises EConvertError when the text is not
// valid UTF-8 or holds a character that XML 1.0 cannot carry at all (the
// control characters other than tab, line feed and carriage return, U+FFFE,
// U+FFFF); the message names the offset of the first such byte.
std::string XmlEscapeText(const std::string& text);
// The same for a value inside double quotes: also '"' and "'" become entity
// references, and tab and line feed character references, so that the
// reader's attribute-value normalisation keeps them.
std::string XmlEscapeAttribute(const std::string& value);

class TXmlWriter {
 public:
  // Starts the document with <?xml version="1.0" encoding="utf-8"?>.
  TXmlWriter();

  // Opens an element; attributes may follow until the first content.
  void StartElement(const std::string& name);
  // Adds an attribute to the element just opened; raises EAssertionFailed
  // when content was already written into it.
  void Attribute(const std::string& name, const std::string& value);
  // Character data inside the open element.
  void Text(const std::string& text);
  // Closes the innermost open element; written as <name/> when it is empty.
  void EndElement();
  // StartElement, Text and EndElement in one.
  void TextElement(const std::string& name, const std::string& text);

  // The document so far; complete once every element is closed.
  const std::string& Xml() const { return FXml; }
  int OpenElements() const { return static_cast<int>(FOpen.size()); }

 private:
  void CloseStartTag();

  std::string FXml;
  std::vector<std::string> FOpen;
  bool FStartTagOpen = false;
};

}  // namespace kld
