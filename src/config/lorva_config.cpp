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

// "offset N", with line and column when the file can be read again.
std::string PlaceOf(const std::string& fileName, ptrdiff_t offset) {
  std::string place = "offset " + std::to_string(offset);
  std::string text;
  try {
    text = platform::ReadWholeFile(fileName);
  } catch (const Exception&) {
    return place;
  }
  if (offset < 0 || static_cast<size_t>(offset) > text.size()) return place;
  const auto end = text.begin() + offset;
  const auto line = 1 + std::count(text.begin(), end, '\n');
  const size_t lineStart = text.rfind('\n', offset == 0 ? 0 : static_cast<size_t>(offset) - 1);
  const size_t column = static_cast<size_t>(offset) -
                        (lineStart == std::string::npos || offset == 0 ? 0 : lineStart + 1) + 1;
  return place + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

// The reader accepts several top-level elements; a well-formed document has one.
void CheckSingleRoot(const pugi::xml_document& document, const std::string& fileName) {
  bool seen = false;
  for (const pugi::xml_node& node : document.children()) {
    if (node.type() != pugi::node_element) continue;
    if (seen)
      throw EXmlParseError("Only one top level element is allowed at " +
                           PlaceOf(fileName, node.offset_debug() - 1));  // at its "<"
    seen = true;
  }
}

void ParseXmlFile(pugi::xml_document& document, const std::string& fileName) {
  const pugi::xml_parse_result result = document.load_file(fileName.c_str(), pugi::parse_default);
  if (result) return CheckSingleRoot(document, fileName);
  std::string message = result.description();
  if (result.status >= pugi::status_unrecognized_tag)
    message += " at " + PlaceOf(fileName, result.offset);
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
  try {
    pugi::xml_document document;
    ParseXmlFile(document, fileName);
    for (const pugi::xml_node& child : document.document_element().children()) {
      if (child.type() == pugi::node_element) ApplyElement(LocalName(child.name()), ElementText(child));
    }
    WriteText("db", "");
  } catch (const std::exception& e) {
    throw ELorvaConfigException("Error loading config file " + fileName + ": " + ClassNameOf(e) +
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
