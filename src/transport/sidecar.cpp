#include "transport/sidecar.h"

#include <pugixml.hpp>

#include "base/exceptions.h"

namespace kld {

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
      fields.push_back({name, child.text().get(), name});
      continue;
    }
    for (pugi::xml_node item : child.children()) {
      if (item.type() != pugi::node_element) continue;
      const std::string itemName = item.name();
      fields.push_back({"meta[" + itemName + "]", item.text().get(), "meta." + itemName});
    }
  }
  return fields;
}

}  // namespace kld
