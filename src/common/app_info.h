#pragma once
// The process-wide application information: who is running. Filled at start-
// up before any other thread runs; configuration loading later replaces its
// "config-" entries while other threads may be reading it, so every read
// takes a copy and every change runs under one lock.

#include <functional>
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

// A copy of the process's record. Thread-safe.
TAppInfo AppInfo();
// Runs change on the process's record; no other thread reads or changes the
// record meanwhile, so a reader sees all of a change or none of it.
// Thread-safe; change must not call the other functions of this header.
void UpdateAppInfo(const std::function<void(TAppInfo&)>& change);

// Fills the record for the executable at the given path: its version and
// its name, the three "Builder ..." entries; every other field empty.
void InitAppInfo(const std::string& executablePath);
// Replaces or appends the entry; an empty value removes it.
void SetAppInfoMisc(const std::string& name, const std::string& value);
// Clears the strings and the list at process exit.
void FreeAppInfo();

}  // namespace kld
