#include "common/app_info.h"

#include "common/file_utils.h"
#include "base/text_utils.h"
#include "platform/process_info.h"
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

}  // namespace

TAppInfo& AppInfo() {
  static TAppInfo info;
  return info;
}

void InitAppInfo() { InitAppInfoFor(platform::ExecutablePath()); }

void InitAppInfoFor(const std::string& executablePath) {
  FreeAppInfo();
  TAppInfo& info = AppInfo();
  info.AppCode = "???";
  info.AppVersion = ExecutableVersion(executablePath);
  info.AppExeName = LowerCaseAscii(ExtractFileName(executablePath));
  info.AppInfoMisc.SetValue("Builder Version", kBuilderVersion);
  info.AppInfoMisc.SetValue("Builder Platform", kBuilderPlatform);
  info.AppInfoMisc.SetValue("Builder Settings", BuilderSettingsText());
}

void SetAppInfoMisc(const std::string& name, const std::string& value) {
  AppInfo().AppInfoMisc.SetValue(name, value);
}

void FreeAppInfo() {
  TAppInfo& info = AppInfo();
  info.AppCode.clear();
  info.AppRelease.clear();
  info.AppVersion.clear();
  info.AppExeName.clear();
  info.AppSerial.clear();
  info.AppAreq.clear();
  info.AppId.clear();
  info.AppInfoMisc.Clear();
}

}  // namespace kld
