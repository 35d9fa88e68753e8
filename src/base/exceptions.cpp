/*
 * Throws EAssertionFailed, with the source file and line appended to the text.
 */
#include "base/exceptions.h"

namespace kld {

void AssertionFailure(const std::string& text, const char* source, int line) {
  throw EAssertionFailed(text + " (" + source + ", line " + std::to_string(line) + ")");
}

}  // namespace kld
