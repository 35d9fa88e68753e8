#pragma once
// Where the update check and the error report uploader send their requests.
// Both servers are ours, fixed in the program: the build sets the built-in
// URLs (CMake cache variables KLD_UPDATE_URL_DEFAULT and
// KLD_ERRORREPORT_URL_DEFAULT), and the environment variables KLD_UPDATE_URL
// and KLD_ERRORREPORT_URL, which the platform bundle reads once, replace them
// at run time for tests and private deployments. The configuration file has
// no say in them.

#include <string>

#include "platform/platform.h"

namespace kld {

// The built-in prefixes. The update URL ends in the "?" that starts the
// query; the error report URL ends in "id=" and is followed by the report's
// identifier. A port in either is honoured.
extern const char kUpdateURLDefault[];
extern const char kErrorReportURLDefault[];

struct TServerURLs {
  std::string UpdateURL;
  std::string ErrorReportURL;
};

// The built-in URLs, each replaced by its override when that is not empty.
TServerURLs ServerURLsFrom(const platform::ServerOverrides& overrides);

}  // namespace kld
