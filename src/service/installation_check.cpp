/*
 * Runs the installation check as one object whose Run steps through loading the configuration,
 * printing the settings, probing both folders, building the connection module and calling
 * getServerVersion, then prints the verdict. Loading must succeed before any later step runs, and
 * the core service call needs the module to have been built. A folder that cannot be written does
 * not stop the call. Each failing step goes through Fail, which prints the cause at once and keeps
 * one exit status in FStatus for PrintVerdict and the caller.
 */
#include "service/installation_check.h"

#include <memory>
#include <ostream>

#include "base/text_utils.h"
#include "common/app_info.h"
#include "common/file_utils.h"
#include "config/lorva_config.h"
#include "platform/class_name.h"
#include "service/service_settings.h"
#include "transport/file_mover.h"
#include "transport/server_conn_module.h"
#include "transport/url_parts.h"

namespace kld {

namespace {

// The check reports on its own output: a failed call leaves no entry in the
// system's event log.
class UnwrittenEventLog : public platform::EventLog {
 public:
  void WriteEventLog(const std::string&, platform::EventType, int, int) override {}
};

// Settings whose values the report does not show.
bool IsMaskedSetting(const std::string& name) {
  return IsSecretSetting(name) || SameText(name, "credentials") || SameText(name, "db");
}

std::string Described(const std::exception& error) {
  return "(" + ClassNameOf(error) + ": " + error.what() + ")";
}

class TInstallationCheck {
 public:
  TInstallationCheck(const platform::Platform& platform, std::ostream& out)
      : FPlatform(platform), FOut(out) {}

  int Run();

 private:
  bool LoadConfiguration();
  void PrintSettings() const;
  void CheckFolder(const std::string& label, const std::string& noun, const std::string& folder,
                   const char* role);
  bool BuildModule(TserverConnModule& module);
  void PrintRoute(const TserverConnModule& module) const;
  void CallCoreService(TserverConnModule& module);
  void Fail(int status, const std::string& cause);
  void PrintVerdict() const;

  const platform::Platform& FPlatform;
  std::ostream& FOut;
  std::shared_ptr<const TLorvaConfig> FConfig;
  int FStatus = kCheckPassed;
};

int TInstallationCheck::Run() {
  FOut << "KLDUploader " << AppInfo().AppVersion << " installation check of "
       << FPlatform.roots.executablePath << "\n";
  // Without a loaded configuration FConfig stays null, so every step that dereferences it sits
  // inside this branch.
  if (LoadConfiguration()) {
    PrintSettings();
    CheckFolder("Outbox", "the outbox", OutboxSetting(*FConfig, FPlatform.roots), kOutboxRole);
    CheckFolder("Sent files", "the sent files folder", SentFilesSetting(*FConfig, FPlatform.roots),
                kSentFilesRole);
    // eventLog is declared before module, so it is destroyed after the module.
    UnwrittenEventLog eventLog;
    TserverConnModule module(eventLog);
    if (BuildModule(module)) CallCoreService(module);
  }
  PrintVerdict();
  return FStatus;
}

// As the service start loads it; a missing file would leave every setting
// empty, so it ends the check as well.
bool TInstallationCheck::LoadConfiguration() {
  const std::string fileName = ConfigFileName(FPlatform.roots);
  FOut << "Configuration file: " << fileName << "\n";
  // Tested before loading, so that a missing file ends the check with its own cause rather than
  // with empty settings.
  if (!PathIsFile(fileName)) {
    Fail(kCheckConfigUnusable, "the configuration file " + fileName + " does not exist");
    return false;
  }
  try {
    FConfig = LoadConfig(fileName);
    return true;
  } catch (const std::exception& e) {
    Fail(kCheckConfigUnusable, "the configuration file cannot be loaded " + Described(e));
    return false;
  }
}

void TInstallationCheck::PrintSettings() const {
  // Each line is split into name and value. IsMaskedSetting decides per name, so credentials and
  // db are hidden alongside whatever IsSecretSetting reports.
  for (const std::string& line : FConfig->Entries().Lines()) {
    const std::string name = TStringList::NameOf(line);
    const std::string value = IsMaskedSetting(name) ? "********" : TStringList::ValueOf(line);
    FOut << "  " << name << " = " << value << "\n";
  }
}

// As the service start checks them: created when missing, a probe file
// written and removed.
void TInstallationCheck::CheckFolder(const std::string& label, const std::string& noun,
                                     const std::string& folder, const char* role) {
  // The path is normalised once, and the same form is both probed and printed.
  const std::string path = NormalizeDir(folder);
  try {
    TfileMover::CheckFolder(path, role, FPlatform.machine);
    FOut << label << ": " << path << " can be written\n";
  } catch (const std::exception& e) {
    Fail(kCheckConfigUnusable, noun + " " + path + " cannot be written " + Described(e));
  }
}

bool TInstallationCheck::BuildModule(TserverConnModule& module) {
  try {
    ApplyConnSettings(module, *FConfig);
    PrintRoute(module);
    return true;
  } catch (const std::exception& e) {
    // The cause is chosen from the serverurl setting alone: an empty value blames its absence, and
    // anything else is put down to a control character.
    const char* const what = FConfig->ReadText("serverurl").empty()
                                 ? "serverurl is empty or missing"
                                 : "serverurl holds a control character (a line break, a tab)";
    Fail(kCheckConfigUnusable, std::string(what) + ", so the service cannot start " + Described(e));
    return false;
  }
}

void TInstallationCheck::PrintRoute(const TserverConnModule& module) const {
  const TSoapHttpChannel& channel = module.HtChannel();
  FOut << "Core service: " << channel.TargetURL;
  if (channel.ProxyHost.empty()) {
    FOut << ", direct";
  } else {
    FOut << ", through the proxy " << channel.ProxyHost << ":" << channel.ProxyPort;
    FOut << (channel.ProxyBasicAuthentication ? " as " + channel.ProxyUsername : " without credentials");
  }
  // Certificate details are printed only for an https target; "also against" appears only when
  // verification is on and a CA file is named.
  if (IsHttpsUrl(channel.TargetURL)) {
    FOut << (channel.TlsVerifyPeer ? ", certificate checked" : ", certificate not checked (tlsverify F)");
    if (channel.TlsVerifyPeer && !channel.TlsCAFile.empty()) FOut << " also against " << channel.TlsCAFile;
  }
  FOut << "\n";
}

void TInstallationCheck::CallCoreService(TserverConnModule& module) {
  try {
    const std::string version = module.CoreService().getServerVersion();
    FOut << "Server version: " << (version.empty() ? "(empty)" : version) << "\n";
  } catch (const std::exception& e) {
    const TSoapHttpChannel& channel = module.HtChannel();
    // The route is taken from the built channel rather than the raw settings, so the explanation
    // names the same target and proxy that PrintRoute printed.
    const TCoreRoute route{channel.TargetURL, channel.ProxyHost, channel.ProxyPort,
                           channel.ProxyBasicAuthentication};
    const TCheckFailure failure = ExplainCoreServiceFailure(e, route);
    Fail(failure.exitStatus, failure.cause);
  }
}

// Prints the failure where it happened; the configuration's failures decide
// the exit status before the server's.
void TInstallationCheck::Fail(int status, const std::string& cause) {
  FOut << "FAILED: " << cause << "\n";
  // Once the status is kCheckConfigUnusable it stays. A folder failure (78) followed by a failed
  // call (69) ends with 78, and 69 followed by 78 also ends with 78.
  if (FStatus != kCheckConfigUnusable) FStatus = status;
}

void TInstallationCheck::PrintVerdict() const {
  FOut << "Verdict: ";
  // Any status other than the two named ones is reported as the server's failure.
  if (FStatus == kCheckPassed) {
    FOut << "OK, this installation can work";
  } else if (FStatus == kCheckConfigUnusable) {
    FOut << "FAILED, the configuration is unusable";
  } else {
    FOut << "FAILED, the server cannot be reached or answers with an error";
  }
  FOut << " (exit status " << FStatus << ")\n";
}

}  // namespace

int RunInstallationCheck(const platform::Platform& platform, std::ostream& out) {
  TInstallationCheck check(platform, out);
  return check.Run();
}

}  // namespace kld
