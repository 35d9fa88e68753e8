#pragma once
// Reading the server's answer to a call: a SOAP 1.1 envelope whose body holds
// either the response element with its parts or a fault.

#include <string>
#include <utility>
#include <vector>

#include "coresvc/soap_fault.h"

namespace kld {

struct TSoapResponse {
  std::string responseName;  // local name of the response element ("runQueryResponse")
  // The parts by their local names, in document order, with their text
  // (entities and character references resolved, a part sent by reference
  // ("href") read from the element it names, xsi:nil as "").
  std::vector<std::pair<std::string, std::string>> parts;

  bool Has(const std::string& name) const;
  // The text of the part; raises ESoapMessageError when there is none.
  const std::string& ReadString(const std::string& name) const;
};

struct TSoapAnswer {
  bool isFault = false;
  TSoapFault fault;         // when isFault
  TSoapResponse response;   // otherwise
};

// Parses an answer. Raises ESoapMessageError with a message that says what
// is wrong when the answer is empty, is not XML, or is not a SOAP 1.1
// envelope with a body that holds an element. Memory stays within a small
// multiple of the answer's size; the channel bounds the answer itself.
TSoapAnswer ParseSoapAnswer(const std::string& answer);

}  // namespace kld
