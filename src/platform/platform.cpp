/*
 * Derives the executable's folder from its full path.
 */
#include "platform/platform.h"

#include "platform/files.h"

namespace kld::platform {

std::string FileSystemRoots::ExecutableFolder() const {
  // For "/opt/kld/uploader" the last "/" gives "/opt/kld/"; a path with no delimiter gives "".
  const size_t delim = executablePath.rfind(PathDelim);
  return delim == std::string::npos ? std::string() : executablePath.substr(0, delim + 1);
}

}  // namespace kld::platform
