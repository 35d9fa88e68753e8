/*
 * Names an exception: Exception subclasses report their own ClassName, and any other type gets the
 * platform's readable type name.
 */
#include "platform/class_name.h"

#include "base/exceptions.h"

namespace kld {

std::string ClassNameOf(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  return platform::ReadableTypeName(typeid(e));
}

}  // namespace kld
