/*
 * Turns a parsed SOAP fault into a thrown exception. A table built once pairs each known class
 * name with a function that throws that class. RaiseSoapFault strips the prefix from the fault
 * code and looks the result up in the table. It throws that class with the fault string only when
 * the detail's first element names the same class; otherwise it throws ESoapServerFault holding
 * the whole fault. IsKnownExceptionClass answers from the same table.
 */
#include "coresvc/soap_fault.h"

#include <array>
#include <functional>

namespace kld {

namespace {

std::string FaultMessage(const TSoapFault& fault) {
  return "An exception of type " + fault.faultCode + " was raised on the server: " + fault.faultString;
}

struct TKnownException {
  std::string name;
  std::function<void(const std::string&)> raise;
};

template <class E>
TKnownException Known() {
  // The name comes from a throwaway instance's ClassName, so each entry's name is exactly what
  // that class reports about itself.
  return {E("").ClassName(), [](const std::string& message) { throw E(message); }};
}

// The classes of the system's own exception hierarchy. A server that shares
// it sends one of these back as the class it raised.
const std::array<TKnownException, 17>& KnownExceptions() {
  static const std::array<TKnownException, 17> known = {
      Known<Exception>(),        Known<EOSError>(),         Known<EInOutError>(),
      Known<EStreamError>(),     Known<EFCreateError>(),    Known<EFOpenError>(),
      Known<EReadError>(),       Known<EWriteError>(),      Known<EConvertError>(),
      Known<EAssertionFailed>(), Known<EAudioUploadError>(), Known<EFileMoverError>(),
      Known<ELorvaConfigException>(), Known<EZlibError>(), Known<ECompressionError>(),
      Known<EDecompressionError>(), Known<ERegistryException>(),
  };
  return known;
}

const TKnownException* FindKnown(const std::string& name) {
  for (const TKnownException& entry : KnownExceptions()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// "SOAP-ENV:Server" -> "Server"; a code without a prefix is its own name.
std::string LocalPart(const std::string& qualifiedName) {
  // rfind keeps only what follows the last colon, so "a:b:EReadError" gives "EReadError".
  const size_t colon = qualifiedName.rfind(':');
  return colon == std::string::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

}  // namespace

ESoapServerFault::ESoapServerFault(TSoapFault fault)
    : Exception(FaultMessage(fault)), FFault(std::move(fault)) {}

bool IsKnownExceptionClass(const std::string& name) { return FindKnown(name) != nullptr; }

void RaiseSoapFault(const TSoapFault& fault) {
  const std::string className = LocalPart(fault.faultCode);
  const TKnownException* known = FindKnown(className);
  // Both checks must pass. With "SOAP-ENV:Server", "Server" is not in the table, so
  // ESoapServerFault is thrown. With "EAudioUploadError" and a detail element of that name,
  // EAudioUploadError is thrown. Because raise always throws, the next line runs only when no
  // known class matched.
  if (known && fault.detailClass == className) known->raise(fault.faultString);
  throw ESoapServerFault(fault);
}

}  // namespace kld
