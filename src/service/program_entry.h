#pragma once
// The process start-up and shut-down around the service framework.

#include "platform/platform.h"

namespace kld {

// Fills the application information, begins the session log, loads the
// configuration a first time, then hands control to the service framework
// (install/uninstall switches or the service itself). The installation check
// (--check) runs instead, without the session log. Everything the process
// asks of the system comes from platform, whose parts must live until the
// call returns. At exit the session log ends after everything else has shut
// down. Returns the process exit code.
int RunKLDUploaderProcess(int argc, char** argv, const platform::Platform& platform);

}  // namespace kld
