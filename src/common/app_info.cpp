#include "common/app_info.h"

#include <mutex>
#include <utility>

#include "base/text_utils.h"
#include "common/file_utils.h"
#include "platform/version_block.h"

namespace kld {
namespace {

constexpr char kUnknownVersion[] = "0.0.0.0";

// The texts the error-report server expects from every build of the program.
constexpr char kBuilderVersion[] = "17.0";
constexpr char kBuilderPlatform[] = "WIN32/x86";
constexpr const char* kBuilderSettings[] = {"Asrt", "DbgInf", "ImpDat",  "LngStr",
                                            "IoChk", "LocSym", "Opt",    "OpenStr",
                                            "VarStrChk", "ExtSyn"};

// The "FileVersion" text of the executable's version block, unchanged;
// kUnknownVersion on every failure, a malformed block included.
std::string ExecutableVersion(const std::string& path) {
  try {
    const platform::VersionBlock block = platform::ReadVersionBlock(path);
    if (block.status == platform::VersionBlock::Status::Present)
      return FileVersionOf(block).value_or(kUnknownVersion);
  } catch (const std::exception&) {
    // Reading the version never stops the start-up.
  }
  return kUnknownVersion;
}

std::string BuilderSettingsText() {
  std::string text = "MG";
  for (const char* setting : kBuilderSettings) text += std::string(", ") + setting;
  return text;
}

struct SharedAppInfo {
  std::mutex lock;
  TAppInfo info;
};

SharedAppInfo& Shared() {
  // Never destroyed, so detached threads can read it up to the process's end.
  static SharedAppInfo* const shared = new SharedAppInfo();
  return *shared;
}

}  // namespace

TAppInfo AppInfo() {
  SharedAppInfo& shared = Shared();
  std::lock_guard guard(shared.lock);
  return shared.info;
}

void UpdateAppInfo(const std::function<void(TAppInfo&)>& change) {
  SharedAppInfo& shared = Shared();
  std::lock_guard guard(shared.lock);
  change(shared.info);
}

void InitAppInfo(const std::string& executablePath) {
  TAppInfo info;
  info.AppCode = "???";
  info.AppVersion = ExecutableVersion(executablePath);
  info.AppExeName = LowerCaseAscii(ExtractFileName(executablePath));
  info.AppInfoMisc.SetValue("Builder Version", kBuilderVersion);
  info.AppInfoMisc.SetValue("Builder Platform", kBuilderPlatform);
  info.AppInfoMisc.SetValue("Builder Settings", BuilderSettingsText());
  UpdateAppInfo([&info](TAppInfo& shared) { shared = std::move(info); });
}

void SetAppInfoMisc(const std::string& name, const std::string& value) {
  UpdateAppInfo([&](TAppInfo& info) { info.AppInfoMisc.SetValue(name, value); });
}

void FreeAppInfo() {
  UpdateAppInfo([](TAppInfo& info) { info = TAppInfo(); });
}

}  // namespace kld
