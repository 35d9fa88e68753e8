#pragma once
// Where the update check and the error report uploader send their requests.
// Both servers are ours, fixed in the program: the build sets the built-in
// URLs (CMake cache variables KLD_UPDATE_URL_DEFAULT and
// KLD_ERRORREPORT_URL_DEFAULT), and the environment variables KLD_UPDATE_URL
// and KLD_ERRORREPORT_URL replace them at run time for tests and private
// deployments. The configuration file has no say in them.

#include <functional>
#include <optional>
#include <string>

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

// Looks up an environment variable: its value, or nullopt when it is unset.
using TEnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The built-in URLs, each replaced by its environment variable when that is
// set and not empty.
TServerURLs ServerURLsFrom(const TEnvironmentLookup& lookup);
// The same from the process's environment. Read once by the program entry.
TServerURLs ServerURLsFromEnvironment();

}  // namespace kld
