/*
 * Parses a server's answer with pugixml. It checks that the answer is non-blank XML whose root is
 * a SOAP envelope, finds the Body and takes its first element. A Fault element in the envelope
 * namespace becomes a TSoapFault. Any other element becomes a TSoapResponse whose parts are its
 * child elements, each followed through href to the element it names. The namespace checks resolve
 * prefixes by walking xmlns attributes up the tree, while lookups of parts and fault children
 * compare local names only.
 */
#include "coresvc/soap_response.h"

#include <cstring>
#include <pugixml.hpp>

#include "coresvc/soap_envelope.h"

namespace kld {

namespace {

// Entities and character references are resolved, line ends normalised; a
// part that holds only blanks keeps them. A document type declaration is
// skipped and its entities are never expanded.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

const char* LocalName(const char* qualifiedName) {
  const char* colon = std::strrchr(qualifiedName, ':');
  return colon ? colon + 1 : qualifiedName;
}

// The namespace URI the element's prefix (or the default namespace) is bound
// to in its scope; "" when unbound.
std::string NamespaceOf(pugi::xml_node node) {
  const std::string name = node.name();
  const size_t colon = name.find(':');
  // For "SOAP-ENV:Envelope" this looks for "xmlns:SOAP-ENV", and for an unprefixed name it looks
  // for "xmlns". The nearest declaring element wins, starting with the node itself.
  const std::string declaration = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
  for (pugi::xml_node n = node; n; n = n.parent()) {
    if (pugi::xml_attribute a = n.attribute(declaration.c_str())) return a.value();
  }
  return "";
}

bool IsSoapElement(pugi::xml_node node, const char* localName) {
  // An element with the right local name but bound to another namespace, or to none, does not
  // match.
  return node.type() == pugi::node_element && std::strcmp(LocalName(node.name()), localName) == 0 &&
         NamespaceOf(node) == kSoapEnvelopeNamespace;
}

pugi::xml_node FirstElement(pugi::xml_node parent) {
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element) return child;
  }
  return {};
}

pugi::xml_node ChildByLocalName(pugi::xml_node parent, const char* localName) {
  for (pugi::xml_node child : parent.children()) {
    // The namespace is ignored here, so "faultcode" and "x:faultcode" both match, and the first
    // such child wins.
    if (child.type() == pugi::node_element && std::strcmp(LocalName(child.name()), localName) == 0) return child;
  }
  return {};
}

// The character data directly inside the element, CDATA sections included.
std::string TextOf(pugi::xml_node node) {
  std::string text;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

std::string TrimXmlSpace(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  // Example: " a b\n" gives first=1 and last=3, so substr(1, 3) yields "a b".
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// An encoded-style part may stand for an element elsewhere in the body
// (href="#id"); that element carries the value.
pugi::xml_node Dereference(pugi::xml_node part, pugi::xml_node body) {
  const std::string href = part.attribute("href").value();
  // An href shorter than two characters, or one not starting with '#', counts as no reference, and
  // the part itself carries the value.
  if (href.size() < 2 || href[0] != '#') return part;
  const std::string id = href.substr(1);
  // Searches the body's descendants in document order for the first element with that id. The
  // target's own href is not followed.
  pugi::xml_node target = body.find_node([&id](pugi::xml_node n) { return id == n.attribute("id").value(); });
  if (!target) throw ESoapMessageError("The server's answer refers to the missing element " + href);
  return target;
}

TSoapFault ReadFault(pugi::xml_node fault) {
  TSoapFault result;
  // A missing child is a null node with no children, so an absent faultcode, faultstring or
  // faultactor reads as "".
  result.faultCode = TrimXmlSpace(TextOf(ChildByLocalName(fault, "faultcode")));
  result.faultString = TextOf(ChildByLocalName(fault, "faultstring"));
  result.faultActor = TextOf(ChildByLocalName(fault, "faultactor"));
  const pugi::xml_node detail = ChildByLocalName(fault, "detail");
  // A detail holding an element records only that element's local name. Otherwise detailText keeps
  // its text, which is "" when detail is absent.
  if (pugi::xml_node serialised = FirstElement(detail)) {
    result.detailClass = LocalName(serialised.name());
  } else {
    result.detailText = TextOf(detail);
  }
  return result;
}

TSoapResponse ReadResponse(pugi::xml_node element, pugi::xml_node body) {
  TSoapResponse response;
  response.responseName = LocalName(element.name());
  for (pugi::xml_node part : element.children()) {
    if (part.type() != pugi::node_element) continue;
    // Only a part's direct character data is kept, so text in nested elements is lost and an empty
    // or nil element reads as "".
    response.parts.emplace_back(LocalName(part.name()), TextOf(Dereference(part, body)));
  }
  return response;
}

pugi::xml_node EnvelopeOf(const pugi::xml_document& document) {
  const pugi::xml_node root = document.document_element();
  if (!IsSoapElement(root, "Envelope")) {
    throw ESoapMessageError("The server's answer is not a SOAP 1.1 envelope: its root element is <" +
                            std::string(root.name()) + "> in the namespace \"" + NamespaceOf(root) + "\"");
  }
  return root;
}

pugi::xml_node BodyOf(pugi::xml_node envelope) {
  for (pugi::xml_node child : envelope.children()) {
    // The Body is searched among all children, so a Header may precede it.
    if (IsSoapElement(child, "Body")) return child;
  }
  throw ESoapMessageError("The server's SOAP answer has no Body");
}

}  // namespace

bool TSoapResponse::Has(const std::string& name) const {
  for (const auto& part : parts) {
    if (part.first == name) return true;
  }
  return false;
}

const std::string& TSoapResponse::ReadString(const std::string& name) const {
  std::string present;
  for (const auto& part : parts) {
    if (part.first == name) return part.second;
    // Names of the parts checked before a match accumulate here. When nothing matches, the message
    // lists them all, for example "(it holds: a, b)".
    present += (present.empty() ? "" : ", ") + part.first;
  }
  throw ESoapMessageError("The server's answer " + responseName + " holds no part \"" + name + "\"" +
                          (present.empty() ? " (it holds none)" : " (it holds: " + present + ")"));
}

TSoapAnswer ParseSoapAnswer(const std::string& answer) {
  // A blank answer gets its own message instead of the parser's.
  if (answer.find_first_not_of(" \t\r\n") == std::string::npos) throw ESoapMessageError("The server's answer is empty");
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(answer.data(), answer.size(), kParseOptions);
  if (!parsed) {
    throw ESoapMessageError("The server's answer is not XML: " + std::string(parsed.description()) +
                            " at offset " + std::to_string(parsed.offset));
  }
  const pugi::xml_node body = BodyOf(EnvelopeOf(document));
  // Only the first element of the Body is read; later siblings are ignored.
  const pugi::xml_node content = FirstElement(body);
  if (!content) throw ESoapMessageError("The server's SOAP answer has an empty Body");
  TSoapAnswer result;
  // An element named Fault that is not in the envelope namespace is read as an ordinary response.
  if (IsSoapElement(content, "Fault")) {
    result.isFault = true;
    result.fault = ReadFault(content);
  } else {
    result.response = ReadResponse(content, body);
  }
  return result;
}

}  // namespace kld
