#pragma once
// The class name of a caught exception as logs, reports and wrapped messages
// show it. The system's own classes tell their name; for any other exception
// the C++ type name is read from the run-time type information, which only
// the platform's compiler runtime can turn back into source form.

#include <exception>
#include <string>
#include <typeinfo>

namespace kld {

// The system's own name for its classes, the C++ type name otherwise
// ("std::runtime_error").
std::string ClassNameOf(const std::exception& e);

namespace platform {

// The source form of a type's name ("std::bad_alloc"); the compiler's own
// text when it cannot be decoded. Never raises.
std::string ReadableTypeName(const std::type_info& type);

}  // namespace platform
}  // namespace kld
