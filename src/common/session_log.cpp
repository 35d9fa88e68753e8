#include "common/session_log.h"

#include <algorithm>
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
constexpr const char* kSessionTimeFormat = "yyyy/mm/dd hh:nn:ss";
// After an archiving that failed while compressing, how much the live log
// grows before the next attempt.
constexpr int64_t kArchiveRetryGrowth = 256 * 1024;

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
    std::string marker;
    {
      std::unique_lock lock(FLock);
      FArchiveEnded.wait(lock, [this] { return !FArchiving; });
      FClock = &clock;
      FLogFileName = LogFileNameFor(executablePath);
      FArchiveFailureTold = false;
      FRetryAboveSize = 0;
      CreateLogFileLocked();
      marker = "[SESSION BEGIN - " + SessionTime() + "]";
    }
    WriteLines({&marker, 1}, false);
    SetStampLines(false);
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

void TSessionLog::EndLogSession() {
  try {
    std::string marker;
    {
      std::unique_lock lock(FLock);
      FArchiveEnded.wait(lock, [this] { return !FArchiving; });
      FStampLines = false;
      if (FLogFileName.empty()) return;
      marker = "[SESSION END - " + SessionTime() + "]";
    }
    WriteLines({&marker, 1}, false);
    std::unique_lock lock(FLock);
    // The clock may go once the session has ended: no archiving may still
    // be using it.
    FArchiveEnded.wait(lock, [this] { return !FArchiving; });
    FLogFileName.clear();
    FClock = nullptr;
  } catch (...) {
  }
}

void TSessionLog::LogLine(const std::string& text) {
  try {
    WriteLines({&text, 1}, true);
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
    const std::string block[] = {"--- EXCEPTION ---", "An error ocurred in: " + where,
                                 "class: " + ClassNameOf(e), "mesg.: " + std::string(e.what()),
                                 "-----------------"};
    WriteLines(block, true);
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
    WriteLines({}, false);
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

std::string TSessionLog::SessionTime() const { return FormatDateTime(kSessionTimeFormat, FClock->Now()); }

std::string TSessionLog::BlockOf(std::span<const std::string> texts, bool stamp) {
  stamp = stamp && FStampLines;
  size_t size = 0;
  for (const std::string& text : texts) size += text.size() + 32;
  std::string block;
  block.reserve(size);
  for (const std::string& text : texts) {
    if (stamp) block += FStamp.Of(FClock->Now());
    if (stamp) block += "  ";
    block += text;
    block += kLineEnd;
  }
  return block;
}

// The size comes from the open file, where writing puts the line anyway: no
// query of the file's facts, which would also make the write dearer.
void TSessionLog::WriteLines(std::span<const std::string> texts, bool stamp) {
  std::unique_lock lock(FLock);
  if (FLogFileName.empty()) return;
  std::optional<platform::File> file;
  if (!texts.empty()) file = OpenLocked();
  if (!ArchivingDueLocked(file ? file->SeekEnd() : SizeOfFile(FLogFileName))) {
    if (file) file->Write(BlockOf(texts, stamp));
    return;
  }
  file.reset();
  FArchiving = true;
  const ArchiveOutcome outcome = ArchiveUnlocked(lock, texts, stamp);
  EndArchivingLocked(outcome);
}

// No handle stays open between lines: the caller closes the file after its
// write.
std::optional<platform::File> TSessionLog::OpenLocked() {
  auto file = platform::File::OpenAppendExisting(FLogFileName);
  if (file) return file;
  CreateLogFileLocked();
  return platform::File::OpenAppendExisting(FLogFileName);
}

// Opens, appends and closes; the lock is held and a session is open.
void TSessionLog::AppendLocked(const std::string& block) {
  if (block.empty()) return;
  auto file = OpenLocked();
  if (file) file->Write(block);
}

bool TSessionLog::ArchivingDueLocked(int64_t size) const {
  return !FArchiving && size > std::max(kLogSizeLimit, FRetryAboveSize);
}

// The lock is held on entry and on return, and released while a log is
// compressed. No other thread archives meanwhile (FArchiving), and the
// session does not end (EndLogSession waits), so the name and the clock stay.
TSessionLog::ArchiveOutcome TSessionLog::ArchiveUnlocked(std::unique_lock<std::mutex>& lock,
                                                        std::span<const std::string> texts,
                                                        bool stamp) {
  const std::string logFileName = FLogFileName;
  platform::Clock& clock = *FClock;
  ArchiveOutcome outcome;
  bool written = false;
  try {
    if (PathIsFile(SetAsideLogName(logFileName))) {
      outcome.compressing = true;
      lock.unlock();
      StoreSetAsideLog(logFileName, clock);
      lock.lock();
    }
    outcome.compressing = false;
    const bool setAside = SetAsideLog(logFileName);
    CreateLogFileLocked();
    AppendLocked(BlockOf(texts, stamp));
    written = true;
    if (setAside) {
      outcome.compressing = true;
      lock.unlock();
      StoreSetAsideLog(logFileName, clock);
      lock.lock();
    }
  } catch (const std::exception& e) {
    outcome.failure = ClassNameOf(e) + ": " + e.what();
  } catch (...) {
    outcome.failure = "unknown failure";
  }
  if (!lock.owns_lock()) lock.lock();
  try {
    if (!written) AppendLocked(BlockOf(texts, stamp));
  } catch (...) {
    // The lines are lost, as any that cannot be written.
  }
  return outcome;
}

// Tells a failure once; after one that cost a compression the next attempt
// waits until the log has grown by another kArchiveRetryGrowth bytes, so a
// full disk does not make every line compress the log again.
void TSessionLog::EndArchivingLocked(const ArchiveOutcome& outcome) {
  FArchiving = false;
  FArchiveEnded.notify_all();
  if (outcome.failure.empty()) {
    FArchiveFailureTold = false;
    FRetryAboveSize = 0;
    return;
  }
  if (outcome.compressing)
    FRetryAboveSize = std::max<int64_t>(SizeOfFile(FLogFileName), 0) + kArchiveRetryGrowth;
  if (FArchiveFailureTold) return;
  FArchiveFailureTold = true;
  const std::string line = "Log archiving failed, the log grows on: " + outcome.failure;
  AppendLocked(BlockOf({&line, 1}, true));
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
