#include "config/lorva_config.h"

#include <pugixml.hpp>

#include <algorithm>

#include "base/text_utils.h"
#include "common/file_utils.h"
#include "config/decode_value.h"
#include "platform/class_name.h"
#include "platform/files.h"

namespace kld {

namespace {

// "offset N" with its line and column in text.
std::string PlaceIn(const std::string& text, ptrdiff_t offset) {
  std::string place = "offset " + std::to_string(offset);
  if (offset < 0 || static_cast<size_t>(offset) > text.size()) return place;
  const auto end = text.begin() + offset;
  const auto line = 1 + std::count(text.begin(), end, '\n');
  const size_t lineStart = text.rfind('\n', offset == 0 ? 0 : static_cast<size_t>(offset) - 1);
  const size_t column = static_cast<size_t>(offset) -
                        (lineStart == std::string::npos || offset == 0 ? 0 : lineStart + 1) + 1;
  return place + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

// Where a document comes from: the named file, or text held in memory
// (text not null) that the name stands for in messages.
struct XmlSource {
  const std::string& name;
  const std::string* text;
};

// "offset N", with line and column when the text is at hand or the file can
// be read again.
std::string PlaceOf(const XmlSource& source, ptrdiff_t offset) {
  if (source.text != nullptr) return PlaceIn(*source.text, offset);
  try {
    return PlaceIn(platform::ReadWholeFile(source.name), offset);
  } catch (const Exception&) {
    return "offset " + std::to_string(offset);
  }
}

// The reader accepts several top-level elements; a well-formed document has one.
void CheckSingleRoot(const pugi::xml_document& document, const XmlSource& source) {
  bool seen = false;
  for (const pugi::xml_node& node : document.children()) {
    if (node.type() != pugi::node_element) continue;
    if (seen)
      throw EXmlParseError("Only one top level element is allowed at " +
                           PlaceOf(source, node.offset_debug() - 1));  // at its "<"
    seen = true;
  }
}

void ParseXml(pugi::xml_document& document, const XmlSource& source) {
  const pugi::xml_parse_result result =
      source.text != nullptr
          ? document.load_buffer(source.text->data(), source.text->size(), pugi::parse_default)
          : document.load_file(source.name.c_str(), pugi::parse_default);
  if (result) return CheckSingleRoot(document, source);
  std::string message = result.description();
  if (result.status >= pugi::status_unrecognized_tag)
    message += " at " + PlaceOf(source, result.offset);
  throw EXmlParseError(message);
}

// The element's name without a namespace prefix.
std::string LocalName(const char* name) {
  const std::string full = name;
  const size_t colon = full.rfind(':');
  return colon == std::string::npos ? full : full.substr(colon + 1);
}

// The element's text when it holds only text (references resolved);
// empty when it holds an element.
std::string ElementText(const pugi::xml_node& element) {
  std::string text;
  for (const pugi::xml_node& child : element.children()) {
    if (child.type() == pugi::node_element) return std::string();
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

}  // namespace

void TLorvaConfig::LoadFromXml(const std::string& fileName) {
  Entries().Clear();
  if (!PathIsFile(fileName)) return;
  LoadDocument(fileName, nullptr);
}

void TLorvaConfig::LoadFromXmlText(const std::string& text, const std::string& name) {
  Entries().Clear();
  LoadDocument(name, &text);
}

void TLorvaConfig::LoadDocument(const std::string& name, const std::string* text) {
  try {
    pugi::xml_document document;
    ParseXml(document, XmlSource{name, text});
    for (const pugi::xml_node& child : document.document_element().children()) {
      if (child.type() == pugi::node_element) ApplyElement(LocalName(child.name()), ElementText(child));
    }
    WriteText("db", "");
  } catch (const std::exception& e) {
    throw ELorvaConfigException("Error loading config file " + name + ": " + ClassNameOf(e) +
                                ": " + e.what());
  }
}

void TLorvaConfig::ApplyElement(const std::string& name, const std::string& value) {
  if (name == "db") WriteText("adoconnection", DecodeValue(value));
  if (name == "credentials") return ApplyCredentials(DecodeValue(value));
  WriteText(name, value);
}

void TLorvaConfig::ApplyCredentials(const std::string& decoded) {
  TStringList items;
  items.Lines() = FromCommaText(decoded);
  WriteText("username", items.Value("username"));
  WriteText("password", items.Value("password"));
}

}  // namespace kld
