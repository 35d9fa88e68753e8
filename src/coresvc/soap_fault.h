#pragma once
// SOAP faults: what a fault answer carries, and the exception a caller gets
// for it.

#include <string>

#include "base/exceptions.h"

namespace kld {

// An answer that cannot be read as the answer to the call: empty, not XML,
// not a SOAP 1.1 envelope, or without the part asked for.
KLD_DECLARE_EXCEPTION(ESoapMessageError, Exception);

struct TSoapFault {
  std::string faultCode;    // as written, for example "SOAP-ENV:Server" or "EAudioUploadError"
  std::string faultString;
  std::string faultActor;   // "" when absent
  // The local name of the first element inside "detail" (the class of a
  // serialised exception), "" when the detail holds no element or is absent.
  std::string detailClass;
  // The text of "detail" when it holds no element.
  std::string detailText;
};

// A fault that names no exception class this program knows. The message is
// "An exception of type " + fault code + " was raised on the server: " +
// fault string.
class ESoapServerFault : public Exception {
 public:
  explicit ESoapServerFault(TSoapFault fault);
  const char* ClassName() const noexcept override { return "ESoapServerFault"; }
  const TSoapFault& Fault() const { return FFault; }

 private:
  TSoapFault FFault;
};

// Raises the exception for fault: when the fault code (without its prefix)
// names a class of this program's exception hierarchy and the detail carries
// a serialised exception of that same class, an exception of that class with
// the fault string as its message; otherwise ESoapServerFault.
[[noreturn]] void RaiseSoapFault(const TSoapFault& fault);

// True when name is the class name of one of this program's exceptions that
// a server may send back.
bool IsKnownExceptionClass(const std::string& name);

}  // namespace kld
