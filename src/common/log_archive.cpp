#include "common/log_archive.h"

#include "common/file_utils.h"
#include "common/qb_package.h"
#include "platform/files.h"

namespace kld {
namespace {

std::string SetAsideName(const std::string& logFileName) { return logFileName + ".txt"; }

// Drops the oldest archive and renames every other one to the next number.
// A failed delete or rename is skipped; the caller checks the result.
void MoveArchivesUp(const std::string& logFileName) {
  const std::string oldest = LogArchiveName(logFileName, kLogArchiveGenerations - 1);
  if (PathIsFile(oldest)) RemoveFile(oldest);
  for (int n = kLogArchiveGenerations - 2; n >= 0; --n) {
    const std::string from = LogArchiveName(logFileName, n);
    if (PathIsFile(from)) platform::RenameNoReplace(from, LogArchiveName(logFileName, n + 1));
  }
}

void WriteArchive(const std::string& archiveName, const std::string& setAside,
                  platform::Clock& clock) {
  // The archived lines may name what the live log names: kept as private.
  TQBPackage package(archiveName, clock, platform::kPrivateFileMode);
  package.AddFile(setAside);
  package.Finish();
}

}  // namespace

std::string LogArchiveName(const std::string& logFileName, int generation) {
  return logFileName + "." + std::to_string(generation) + ".qbz";
}

bool ArchiveLog(const std::string& logFileName, platform::Clock& clock) {
  const std::string setAside = SetAsideName(logFileName);
  // A set-aside log left by an interrupted run is given up.
  if (PathIsFile(setAside)) RemoveFile(setAside);
  if (!platform::RenameNoReplace(logFileName, setAside)) return false;
  MoveArchivesUp(logFileName);
  const std::string newest = LogArchiveName(logFileName, 0);
  if (PathIsFile(newest)) {
    // The newest archive could not be moved up; writing the new one would
    // destroy it. Put the live log back and leave everything as it was.
    platform::RenameNoReplace(setAside, logFileName);
    return false;
  }
  WriteArchive(newest, setAside, clock);
  RemoveFile(setAside);
  return true;
}

}  // namespace kld
