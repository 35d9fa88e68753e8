#include "transport/sidecar.h"

#include <pugixml.hpp>

#include "base/exceptions.h"

namespace kld {

namespace {

// The value of a sidecar element: all of its own text and CDATA nodes, in
// document order (a comment or an element inside it splits the text into
// several nodes; the text of an element inside it is not its own).
std::string ElementText(const pugi::xml_node& element) {
  std::string text;
  for (const pugi::xml_node& node : element.children())
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
  return text;
}

}  // namespace

std::vector<TSidecarField> ReadSidecarFields(const std::string& text) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
  if (!parsed)
    throw Exception(std::string(parsed.description()) + " at offset " +
                    std::to_string(parsed.offset));
  std::vector<TSidecarField> fields;
  for (pugi::xml_node child : doc.document_element().children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = child.name();
    if (name != "meta") {
      fields.push_back({name, ElementText(child), name});
      continue;
    }
    for (pugi::xml_node item : child.children()) {
      if (item.type() != pugi::node_element) continue;
      const std::string itemName = item.name();
      fields.push_back({"meta[" + itemName + "]", ElementText(item), "meta." + itemName});
    }
  }
  return fields;
}

}  // namespace kld
