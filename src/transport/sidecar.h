#pragma once
// The ".meta" sidecar of a dictation: an XML document written by the
// recording software, whose elements become text fields of the upload form.

#include <string>
#include <vector>

namespace kld {

struct TSidecarField {
  std::string name;   // the element's name, or "meta[" + name + "]" below "meta"
  std::string value;  // the element's text, references resolved
  std::string key;    // the name the priority rule looks for: the element's
                      // name, or "meta." + name below "meta"
};

// The fields of a sidecar, in document order: one for each child element of
// the root that is not named "meta", and one for each child element of a
// "meta" child. The root's name, attributes and deeper elements are not read.
// Raises Exception "<what is wrong> at offset N" when the text is not well
// formed.
std::vector<TSidecarField> ReadSidecarFields(const std::string& text);

}  // namespace kld
