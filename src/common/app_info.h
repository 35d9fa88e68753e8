#pragma once
// The process-wide application information: who is running. Filled at start-
// up before any other thread runs; afterwards only read, except for the
// "config-" entries that configuration loading sets.

#include <string>

#include "base/string_list.h"

namespace kld {

struct TAppInfo {
  std::string AppCode;     // at most three characters; "???"
  std::string AppRelease;
  std::string AppVersion;  // "FileVersion" of the executable, "0.0.0.0" when absent
  std::string AppExeName;  // executable's file name, A-Z lowered
  std::string AppSerial;
  std::string AppAreq;
  std::string AppId;       // "" during start-up; "vodizedazadad2" from the program entry on
  TStringList AppInfoMisc; // name=value facts: three "Builder ..." entries, then "config-" entries
};

// The one record of the process.
TAppInfo& AppInfo();

// Fills the record for the running executable.
void InitAppInfo();
// Same, for an executable at the given path (tests).
void InitAppInfoFor(const std::string& executablePath);
// Replaces or appends the entry; an empty value removes it.
void SetAppInfoMisc(const std::string& name, const std::string& value);
// Clears the strings and the list at process exit.
void FreeAppInfo();

}  // namespace kld
