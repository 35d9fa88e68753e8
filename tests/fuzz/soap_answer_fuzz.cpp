// The core service's SOAP answer: an envelope with a response or a fault.

#include "coresvc/soap_response.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const kld::TSoapAnswer answer = kld::ParseSoapAnswer(kld::fuzz::Text(data, size));
    if (answer.isFault) kld::RaiseSoapFault(answer.fault);
    answer.response.ReadString("Result");
  } catch (const kld::Exception&) {
    // Not an answer (ESoapMessageError), or a fault raised as the class it
    // names.
  }
  return 0;
}
