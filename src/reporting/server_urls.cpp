#include "reporting/server_urls.h"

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

std::string Chosen(const std::string& override, const char* builtIn) {
  return !override.empty() ? override : builtIn;
}

}  // namespace

TServerURLs ServerURLsFrom(const platform::ServerOverrides& overrides) {
  return {Chosen(overrides.updateURL, kUpdateURLDefault),
          Chosen(overrides.errorReportURL, kErrorReportURLDefault)};
}

}  // namespace kld
