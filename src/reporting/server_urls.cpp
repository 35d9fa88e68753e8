#include "reporting/server_urls.h"

#include <cstdlib>

// The build passes the built-in URLs as definitions of this file only, so
// changing them recompiles nothing else. These defaults serve a build made
// without the project's CMake files.
#ifndef KLD_UPDATE_URL_DEFAULT
#define KLD_UPDATE_URL_DEFAULT "http://update.klduploader.invalid/webupdate.php3?"
#endif
#ifndef KLD_ERRORREPORT_URL_DEFAULT
#define KLD_ERRORREPORT_URL_DEFAULT "http://errors.klduploader.invalid/errorreport.php?id="
#endif

namespace kld {

const char kUpdateURLDefault[] = KLD_UPDATE_URL_DEFAULT;
const char kErrorReportURLDefault[] = KLD_ERRORREPORT_URL_DEFAULT;

namespace {

std::string Chosen(const TEnvironmentLookup& lookup, const std::string& name, const char* builtIn) {
  const std::optional<std::string> value = lookup(name);
  return value && !value->empty() ? *value : builtIn;
}

}  // namespace

TServerURLs ServerURLsFrom(const TEnvironmentLookup& lookup) {
  return {Chosen(lookup, "KLD_UPDATE_URL", kUpdateURLDefault),
          Chosen(lookup, "KLD_ERRORREPORT_URL", kErrorReportURLDefault)};
}

TServerURLs ServerURLsFromEnvironment() {
  return ServerURLsFrom([](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace kld
