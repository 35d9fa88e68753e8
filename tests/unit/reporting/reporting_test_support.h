#pragma once
// Helpers of the reporting tests: machine facts fixed by the test, a session
// log of its own in a scratch folder, a sender for tagged log lines, and a
// bounded wait for what another thread leaves behind.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "base/text_utils.h"
#include "base/tobject.h"
#include "common/session_log.h"
#include "platform/machine_info.h"
#include "reporting/report_document.h"
#include "support/fake_clock.h"
#include "support/scratch_folder.h"
#include "support/wait_until.h"

namespace kld::test {

// The application facts of the service as the reports of the tests name it.
inline TReportAppInfo ServiceAppInfo() {
  TReportAppInfo app;
  app.AppCode = "???";
  app.AppVersion = "3.0.28.0";
  app.AppExeName = "klduploader";
  app.AppId = "vodizedazadad2";
  app.AppInfoMisc.SetValue("Builder Version", "17.0");
  app.AppInfoMisc.SetValue("Builder Platform", "WIN32/x86");
  app.AppInfoMisc.SetValue("Builder Settings", "MG, Asrt, DbgInf");
  app.AppInfoMisc.SetValue("config-outbox", "/var/out");
  return app;
}

constexpr char kNtKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// A Windows XP SP2 Professional workstation "PC01" of Ann Lee, drive C with
// the serial 1A2B-3C4D, unless the test changes a fact. failing names the
// one operation that raises EOSError: "Version", "ComputerName", "UserName",
// "RegistryText", "VolumeSerial".
class FakeMachine : public platform::MachineInfo {
 public:
  FakeMachine() {
    facts.family = platform::PlatformFamily::NT;
    facts.major = 5;
    facts.minor = 1;
    facts.extendedInfoRead = true;
    facts.productType = 1;
    facts.servicePackMajor = 2;
    registry[Key(kNtKey, "RegisteredOwner")] = "Ann Lee";
  }

  platform::VersionFacts facts;
  std::string computerName = "PC01";
  std::string userName = "ann";
  std::string userDomain = "WORKGROUP";
  std::map<std::string, std::string> registry;        // Key(path, name) -> text
  std::map<std::string, uint32_t> registryNumbers;    // Key(path, name) -> number
  std::optional<uint32_t> serial = 0x1A2B3C4Du;
  std::string failing;

  static std::string Key(const std::string& path, const std::string& name) {
    return path + "|" + name;
  }

  std::string ComputerName() const override { return Checked("ComputerName", computerName); }
  std::string UserName() const override { return Checked("UserName", userName); }
  std::string UserDomain() const override { return userDomain; }
  std::string RegistryText(const std::string& path, const std::string& name) const override {
    Checked("RegistryText", "");
    const auto found = registry.find(Key(path, name));
    return found == registry.end() ? "" : found->second;
  }
  std::optional<uint32_t> RegistryNumber(const std::string& path,
                                         const std::string& name) const override {
    const auto found = registryNumbers.find(Key(path, name));
    if (found == registryNumbers.end()) return std::nullopt;
    return found->second;
  }
  std::optional<uint32_t> VolumeSerial(const std::string& drive) const override {
    Checked("VolumeSerial", "");
    return drive == "c" ? serial : std::nullopt;
  }
  platform::VersionFacts Version() const override {
    Checked("Version", "");
    return facts;
  }

 private:
  std::string Checked(const std::string& operation, const std::string& value) const {
    if (failing == operation) throw EOSError(operation + " failed");
    return value;
  }
};

// The service object as the log sees it.
class FakeService : public TObject {
 public:
  const char* ClassName() const noexcept override { return "TKLDUploader"; }
};

// A session log of its own, in a scratch folder, unstamped.
class ScratchLog {
 public:
  ScratchLog() : FClock(MakeTime(2026, 12, 8, 4, 15, 2)) {
    FLog.BeginLogSession(FClock, FFolder / "bin/klduploader");
  }
  ~ScratchLog() { FLog.EndLogSession(); }
  TSessionLog& Log() { return FLog; }
  // The lines written after the begin marker.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines = SplitLines(ReadBytes(FLog.LogFileName()));
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

 private:
  ScratchFolder FFolder{"kld-reporting-log"};
  FakeClock FClock;
  TSessionLog FLog;
};

}  // namespace kld::test
