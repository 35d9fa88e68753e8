// The program entry of the service process, the same on every platform: the
// command line, the usage text, registration through the platform's
// installer, and the run of the service between the main thread's call
// queue, the service thread and the control dispatcher.

#include <exception>
#include <iostream>
#include <thread>

#include "base/exceptions.h"
#include "base/text_utils.h"
#include "platform/call_queue.h"
#include "platform/class_name.h"
#include "platform/platform.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"

namespace kld::platform {

namespace {

struct CommandLine {
  bool install = false;
  bool uninstall = false;
  bool silent = false;
  bool help = false;
  bool version = false;
  bool check = false;
  std::string refused;  // the first argument that is not understood
};

bool IsSwitch(const std::string& argument, const char* name) {
  return argument.size() > 1 && (argument[0] == '/' || argument[0] == '-') &&
         SameText(argument.substr(1), name);
}

// CHECK is also written the way GNU programs write long options.
bool IsCheckSwitch(const std::string& argument) {
  return IsSwitch(argument, "CHECK") || SameText(argument, "--check");
}

// CHECK with nothing that would answer instead of it or refuse it.
bool AsksForTheCheckAlone(const CommandLine& line) {
  return line.check && !line.help && !line.version && line.refused.empty() && !line.install &&
         !line.uninstall;
}

// CHECK is understood only when the program offers a check.
CommandLine ParseCommandLine(int argc, char** argv, bool checkOffered) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (checkOffered && IsCheckSwitch(argument)) {
      line.check = true;
    } else if (IsSwitch(argument, "INSTALL")) {
      line.install = true;
    } else if (IsSwitch(argument, "UNINSTALL")) {
      line.uninstall = true;
    } else if (IsSwitch(argument, "SILENT")) {
      line.silent = true;
    } else if (argument == "--help" || argument == "-h" || argument == "/?") {
      line.help = true;
    } else if (argument == "--version") {
      line.version = true;
    } else if (line.refused.empty()) {
      line.refused = argument;
    }
  }
  return line;
}

std::string ProgramName(int argc, char** argv) {
  const std::string path = argc > 0 && argv[0] ? argv[0] : "";
  const std::string name = path.substr(path.rfind('/') + 1);
  return name.empty() ? "klduploader" : name;
}

void PrintUsage(std::ostream& out, const std::string& program, const ServiceApplicationOptions& options) {
  const ServiceManagerHelp help = SystemServiceManagerHelp();
  out << "Usage: " << program << " [INSTALL | UNINSTALL] [SILENT]\n";
  if (options.check) out << "       " << program << " --check\n";
  out << "Without switches the " << ServiceName << " service runs in the foreground until "
      << help.stopRequest << ".\n"
      << "  INSTALL    " << help.install << "\n"
      << "  UNINSTALL  " << help.uninstall << "\n"
      << "  SILENT     print nothing when INSTALL or UNINSTALL succeeds\n";
  if (options.check) out << "  CHECK      " << options.checkHelp << "\n";
  out << "  --help     show this text\n"
      << "  --version  show the version\n"
      << "Switches start with \"/\" or \"-\" in any letter case." << help.notes;
}

std::string Describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return ClassNameOf(e) + ": " + e.what();
  } catch (...) {
    return "unknown exception";
  }
}

ServiceRegistration RegistrationOf(const Platform& platform, const ServiceApplicationOptions& options) {
  ServiceRegistration registration{platform.roots.executablePath, {}};
  if (options.writableFolders) registration.writableFolders = options.writableFolders();
  return registration;
}

int Register(const CommandLine& line, const Platform& platform,
             const ServiceApplicationOptions& options, std::ostream& out, std::ostream& err) {
  const char* done = line.install ? "installed" : "uninstalled";
  try {
    ServiceInstaller& installer = platform.installer;
    const std::string path = line.install ? installer.Install(RegistrationOf(platform, options))
                                          : installer.Uninstall();
    if (!line.silent) out << "Service " << ServiceName << " " << done << " (" << path << ")\n";
    out.flush();
    return 0;
  } catch (const std::exception& e) {
    err << "Service " << ServiceName << " could not be " << done << ": " << e.what() << "\n";
    err.flush();
    return 1;
  }
}

// Hands the failures of posted calls to a handler for the life of the
// object, and no longer: the handler may refer to objects that end with the
// scope, such as the service.
class ScopedErrorHandler {
 public:
  ScopedErrorHandler(MainThreadQueue& queue, MainThreadQueue::ErrorHandler handler)
      : FQueue(queue) {
    FQueue.SetErrorHandler(std::move(handler));
  }
  ~ScopedErrorHandler() { FQueue.SetErrorHandler(nullptr); }
  ScopedErrorHandler(const ScopedErrorHandler&) = delete;
  ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

 private:
  MainThreadQueue& FQueue;
};

int RunService(TService& service, MainThreadQueue& queue, std::ostream& err) {
  const ScopedErrorHandler errorHandler(queue, [&service](std::exception_ptr error) {
    service.WriteEventLog("Main thread call failed: " + Describe(error));
  });
  const ControlDispatcher dispatcher(service, err);
  bool ended = false;  // only touched on the main thread
  int exitCode = 1;
  {
    std::jthread serviceThread([&] {
      exitCode = RunServiceThread(service);
      queue.Post([&ended] { ended = true; });
    });
    queue.RunUntil([&ended] { return ended; });
    queue.Close();
  }
  return exitCode;
}

// Answers --help, --version and arguments that are not understood; returns
// the exit code, or -1 when the command line asks for the service itself.
int AnswerCommandLine(const CommandLine& line, const std::string& program,
                      const ServiceApplicationOptions& options, std::ostream& out,
                      std::ostream& err) {
  if (line.help) {
    PrintUsage(out, program, options);
    out.flush();
    return 0;
  }
  if (line.version) {
    out << options.versionText << "\n" << std::flush;
    return 0;
  }
  const bool registers = line.install || line.uninstall;
  if (line.refused.empty() && !(line.install && line.uninstall) && !(line.check && registers)) return -1;
  if (!line.refused.empty()) {
    err << "Unknown argument: " << line.refused << "\n";
  } else if (line.check) {
    err << "CHECK cannot be combined with INSTALL or UNINSTALL\n";
  } else {
    err << "INSTALL and UNINSTALL exclude each other\n";
  }
  PrintUsage(err, program, options);
  err.flush();
  return 2;
}

// The check writes its own report; a failure that escapes it still ends the
// process with a word about it.
int RunCheck(const ServiceApplicationOptions& options, std::ostream& out) {
  try {
    const int code = options.check(out);
    out.flush();
    return code;
  } catch (...) {
    out << "The check failed: " << Describe(std::current_exception()) << "\n" << std::flush;
    return 1;
  }
}

std::unique_ptr<TService> CreateService(const ServiceFactory& createService, std::ostream& err) {
  try {
    std::unique_ptr<TService> service = createService();
    if (!service) throw EOSError("no service object");
    service->ServiceCreate();
    return service;
  } catch (const std::exception& e) {
    err << "Service failed on create: " << e.what() << "\n" << std::flush;
    return nullptr;
  }
}

}  // namespace

int RunServiceApplication(int argc, char** argv, const Platform& platform,
                          const ServiceFactory& createService,
                          const ServiceApplicationOptions& options) {
  std::ostream& out = options.out ? *options.out : std::cout;
  std::ostream& err = options.err ? *options.err : std::cerr;
  const CommandLine line = ParseCommandLine(argc, argv, static_cast<bool>(options.check));
  if (AsksForTheCheckAlone(line)) return RunCheck(options, out);
  if (options.startModules) options.startModules();
  const int answered = AnswerCommandLine(line, ProgramName(argc, argv), options, out, err);
  if (answered >= 0) return answered;
  const std::unique_ptr<TService> service = CreateService(createService, err);
  if (!service) return 1;
  if (line.install || line.uninstall) return Register(line, platform, options, out, err);
  try {
    return RunService(*service, platform.mainQueue, err);
  } catch (const std::exception& e) {
    err << "Service " << ServiceName << " cannot run: " << e.what() << "\n" << std::flush;
    return 1;
  }
}

}  // namespace kld::platform
