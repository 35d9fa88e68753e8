#include "common/log_archive.h"

#include "base/exceptions.h"
#include "common/file_utils.h"
#include "common/qb_package.h"
#include "platform/files.h"

namespace kld {
namespace {

bool Exists(const std::string& path) { return platform::StatPath(path).has_value(); }

// Raises when an archive could not move up to the next number: that number
// holds an entry that is not an archive file (a folder, say), which neither
// moves up nor may be removed. An archive file moves up itself, and the
// oldest generation is dropped, so neither stands in the way. The new
// archive 0 needs its own name free of anything but an archive as well.
void CheckArchivesCanMoveUp(const std::string& logFileName) {
  bool movingIn = true;  // the new archive comes in at number 0
  for (int n = 0; n < kLogArchiveGenerations; ++n) {
    const std::string name = LogArchiveName(logFileName, n);
    const bool archive = PathIsFile(name);
    if (movingIn && !archive && Exists(name))
      throw EInOutError("The log cannot be archived: " + name + " is in the way");
    movingIn = archive;
  }
}

// Drops the oldest archive and renames every other one to the next number.
// The check above has made sure each finds its number free.
void MoveArchivesUp(const std::string& logFileName) {
  const std::string oldest = LogArchiveName(logFileName, kLogArchiveGenerations - 1);
  if (PathIsFile(oldest)) RemoveFile(oldest);
  for (int n = kLogArchiveGenerations - 2; n >= 0; --n) {
    const std::string from = LogArchiveName(logFileName, n);
    if (PathIsFile(from)) platform::RenameNoReplace(from, LogArchiveName(logFileName, n + 1));
  }
}

// The archive logs hold what the live log held: created private as it is.
void WriteArchive(const std::string& archiveName, const std::string& setAside,
                  platform::Clock& clock) {
  try {
    TQBPackage package(archiveName, clock, platform::kPrivateFileMode);
    package.AddFile(setAside);
    package.Finish();
  } catch (...) {
    RemoveFile(archiveName);
    throw;
  }
}

}  // namespace

std::string LogArchiveName(const std::string& logFileName, int generation) {
  return logFileName + "." + std::to_string(generation) + ".qbz";
}

std::string SetAsideLogName(const std::string& logFileName) { return logFileName + ".txt"; }

bool SetAsideLog(const std::string& logFileName) {
  if (!PathIsFile(logFileName)) return false;
  CheckArchivesCanMoveUp(logFileName);
  const std::string setAside = SetAsideLogName(logFileName);
  if (!platform::RenameNoReplace(logFileName, setAside))
    throw EInOutError("The log cannot be archived: it cannot be renamed to " + setAside);
  return true;
}

void StoreSetAsideLog(const std::string& logFileName, platform::Clock& clock) {
  CheckArchivesCanMoveUp(logFileName);
  MoveArchivesUp(logFileName);
  const std::string newest = LogArchiveName(logFileName, 0);
  if (Exists(newest))
    throw EInOutError("The log cannot be archived: " + newest + " did not move up");
  const std::string setAside = SetAsideLogName(logFileName);
  WriteArchive(newest, setAside, clock);
  RemoveFile(setAside);
}

bool ArchiveLog(const std::string& logFileName, platform::Clock& clock) {
  // A log set aside by a run that failed is older than the live one.
  if (PathIsFile(SetAsideLogName(logFileName))) StoreSetAsideLog(logFileName, clock);
  if (!SetAsideLog(logFileName)) return false;
  StoreSetAsideLog(logFileName, clock);
  return true;
}

}  // namespace kld
