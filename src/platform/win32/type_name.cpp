// Type names decoded through the Itanium C++ ABI, which mingw-w64's GCC uses
// on Windows too.

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "platform/class_name.h"

namespace kld::platform {

std::string ReadableTypeName(const std::type_info& type) {
  const char* mangled = type.name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : mangled;
}

}  // namespace kld::platform
