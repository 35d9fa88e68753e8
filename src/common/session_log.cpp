#include "common/session_log.h"

#include <cstdint>

#include "base/date_time.h"
#include "base/exceptions.h"
#include "platform/class_name.h"
#include "common/file_utils.h"
#include "common/log_archive.h"
#include "platform/files.h"

namespace kld {
namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr const char* kStampFormat = "ddd yy/mm/dd hh:nn:ss.zzz";
constexpr const char* kSessionTimeFormat = "yyyy/mm/dd hh:nn:ss";

std::string ObjectTag(const TObject* sender) {
  const char* className = sender ? sender->ClassName() : nullptr;
  if (!className) return "[nil]";
  const auto address = static_cast<int32_t>(reinterpret_cast<uintptr_t>(sender));
  return "[" + std::string(className) + " @" + std::to_string(address) + "]";
}

}  // namespace

std::string LogFileNameFor(const std::string& executablePath) {
  std::string name = ExtractFileName(executablePath);
  if (name.size() >= 4 && name[name.size() - 4] == '.')
    name.replace(name.size() - 3, 3, "qlog");
  else
    name += ".qlog";
  return ExtractFilePath(executablePath) + "logs" + platform::PathDelim + name;
}

void TSessionLog::BeginLogSession(platform::Clock& clock, const std::string& executablePath) {
  try {
    std::lock_guard lock(FLock);
    FClock = &clock;
    FLogFileName = LogFileNameFor(executablePath);
    CreateLogFileLocked();
    WriteLine("[SESSION BEGIN - " + SessionTime() + "]");
    FStampLines = false;
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

void TSessionLog::EndLogSession() {
  try {
    std::lock_guard lock(FLock);
    FStampLines = false;
    if (FLogFileName.empty()) return;
    WriteLine("[SESSION END - " + SessionTime() + "]");
    FLogFileName.clear();
    FClock = nullptr;
  } catch (...) {
  }
}

void TSessionLog::LogLine(const std::string& text) {
  try {
    std::lock_guard lock(FLock);
    if (FLogFileName.empty()) return;
    WriteLine(Stamped(text));
  } catch (...) {
  }
}

void TSessionLog::LogFor(const TObject* sender, const std::string& text) {
  try {
    LogLine(ObjectTag(sender) + " " + text);
  } catch (...) {
  }
}

void TSessionLog::LogException(const std::exception& e, const std::string& where) {
  try {
    const std::string lines[] = {"--- EXCEPTION ---", "An error ocurred in: " + where,
                                 "class: " + ClassNameOf(e), "mesg.: " + std::string(e.what()),
                                 "-----------------"};
    std::lock_guard lock(FLock);
    if (FLogFileName.empty()) return;
    for (const std::string& line : lines) WriteLine(Stamped(line));
  } catch (...) {
  }
}

void TSessionLog::SetStampLines(bool value) {
  std::lock_guard lock(FLock);
  FStampLines = value;
}

bool TSessionLog::StampLines() const {
  std::lock_guard lock(FLock);
  return FStampLines;
}

std::string TSessionLog::LogFileName() const {
  std::lock_guard lock(FLock);
  return FLogFileName;
}

void TSessionLog::CheckLogSize() {
  try {
    std::lock_guard lock(FLock);
    CheckLogSizeLocked();
  } catch (...) {
  }
}

void TSessionLog::CreateLogFile() {
  try {
    std::lock_guard lock(FLock);
    CreateLogFileLocked();
  } catch (...) {
  }
}

std::string TSessionLog::Stamped(const std::string& text) const {
  if (!FStampLines) return text;
  return FormatDateTime(kStampFormat, FClock->Now()) + "  " + text;
}

std::string TSessionLog::SessionTime() const { return FormatDateTime(kSessionTimeFormat, FClock->Now()); }

// Appends one line; the lock is held and a session is open. The file is
// opened and closed here so no handle stays open between lines.
void TSessionLog::WriteLine(const std::string& line) {
  CheckLogSizeLocked();
  auto file = platform::File::OpenAppendExisting(FLogFileName);
  if (!file) {
    CreateLogFileLocked();
    file = platform::File::OpenAppendExisting(FLogFileName);
    if (!file) return;
  }
  file->Write(line + kLineEnd);
}

void TSessionLog::CheckLogSizeLocked() {
  if (FLogFileName.empty()) return;
  bool archiving = false;
  try {
    if (SizeOfFile(FLogFileName) > kLogSizeLimit) {
      archiving = true;
      ArchiveLog(FLogFileName, *FClock);
    }
  } catch (...) {
    // An archive that could not be written is given up; the line goes on.
  }
  if (archiving) CreateLogFileLocked();
}

void TSessionLog::CreateLogFileLocked() {
  try {
    if (FLogFileName.empty() || PathIsFile(FLogFileName)) return;
    MakeDirPath(ExtractFilePath(FLogFileName));
    // Lines may name accounts, servers and the answers of the servers.
    platform::File::Create(FLogFileName, platform::kPrivateFileMode);
  } catch (...) {
  }
}

TSessionLog& SessionLog() {
  // Never destroyed, so threads and static destructors can log up to the end.
  static TSessionLog* const log = new TSessionLog();
  return *log;
}

void LogLine(const std::string& text) { SessionLog().LogLine(text); }
void LogFor(const TObject* sender, const std::string& text) { SessionLog().LogFor(sender, text); }
void LogException(const std::exception& e, const std::string& where) { SessionLog().LogException(e, where); }

void BeginLogSession(platform::Clock& clock, const platform::FileSystemRoots& roots) {
  SessionLog().BeginLogSession(clock, roots.executablePath);
}
void EndLogSession() { SessionLog().EndLogSession(); }
void SetStampLines(bool value) { SessionLog().SetStampLines(value); }
bool StampLines() { return SessionLog().StampLines(); }
std::string LogFileName() { return SessionLog().LogFileName(); }
void CheckLogSize() { SessionLog().CheckLogSize(); }
void CreateLogFile() { SessionLog().CreateLogFile(); }

}  // namespace kld
