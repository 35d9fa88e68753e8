#pragma once
// The installation check, "klduploader --check": whether this installation
// can work. It loads the configuration as the service start does and prints
// every setting (secrets masked), checks the outbox and the sent folder as
// the service start does, builds the connection module from the settings,
// calls the core service's getServerVersion along the configured route and
// prints the answer, then ends with a one-line verdict.
//
// It changes nothing an administrator would notice: it writes neither the
// session log nor the system's event log (its report is its output), and it
// leaves nothing in the folders (a missing folder is created, as the service
// start creates it; the probe file is written and removed again).

#include <iosfwd>

#include "platform/platform.h"
#include "service/check_failure.h"

namespace kld {

// Runs the check for the installation of platform.roots, writing the report
// to out. Returns kCheckPassed when everything works, kCheckConfigUnusable
// when the configuration cannot be used (a missing or malformed file, an
// empty server URL, a folder that cannot be written, a server URL that is
// not http(s)), else kCheckServerUnavailable when the server cannot be
// reached or answers with a fault or an error status. Every failure names
// its cause. Expects the application information to be initialised.
int RunInstallationCheck(const platform::Platform& platform, std::ostream& out);

}  // namespace kld
