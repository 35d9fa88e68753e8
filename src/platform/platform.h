#pragma once
// The platform bundle: every service of the operating system that the
// product's code uses, made once by the program entry and handed down to the
// service object, and from it to everything it creates. Nothing below the
// program entry reaches for the system on its own, so tests hand in fakes of
// any part (a clock, machine facts, an event log, a registry in a scratch
// folder, an executable path in a scratch folder).

#include <string>

#include "platform/call_queue.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/machine_info.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace kld::platform {

class StatusReporter;
class ServiceInstaller;

// Where the program keeps its files: everything (configuration, "logs",
// the default outbox and sent folders, the updater) sits beside the
// executable.
struct FileSystemRoots {
  // The executable's full path.
  std::string executablePath;
  // Its folder, ending in PathDelim.
  std::string ExecutableFolder() const;
};

// What the environment says about the servers that the program itself
// reaches (KLD_UPDATE_URL and KLD_ERRORREPORT_URL): the text given, empty
// when the variable is unset or empty.
struct ServerOverrides {
  std::string updateURL;
  std::string errorReportURL;
};

// The parts are not owned; they outlive every object that is handed the
// bundle.
struct Platform {
  Clock& clock;
  const MachineInfo& machine;
  EventLog& eventLog;
  StatusReporter& statusReporter;
  Registry& registry;
  // Registers the service with the system's service manager and removes it.
  ServiceInstaller& installer;
  FileSystemRoots roots;
  // The main thread's call queue: where worker threads hand their results.
  MainThreadQueue& mainQueue;
  // Starts the updater.
  ProgramLauncher& programs;
  ServerOverrides servers;
};

// The running system. Its parts live until the process ends. Environment
// variables documented for users are read here, once, on the first call:
// KLD_REGISTRY_DIR (the folder of both registry hives; else XDG_CONFIG_HOME
// or HOME place the user's hive), KLD_SYSTEMD_UNIT_DIR (the folder of the
// systemd unit), KLD_UPDATE_URL and KLD_ERRORREPORT_URL (the servers).
Platform SystemPlatform();

}  // namespace kld::platform
