#pragma once
// Archiving of a live log that has grown too large. With L the live log's
// path, the log is set aside as L.txt, the archives L.0.qbz .. L.6.qbz move up
// one number (L.6.qbz is dropped, missing numbers are skipped so gaps move up
// too), and L.txt is stored as the only entry of a new package L.0.qbz (entry
// name L.txt, version "-"); then L.txt is removed. No live log is left behind.

#include <string>

#include "platform/clock.h"

namespace kld {

// Number of archive generations kept beside the live log.
constexpr int kLogArchiveGenerations = 7;

// The path of archive generation n (0 = newest) of the live log.
std::string LogArchiveName(const std::string& logFileName, int generation);

// Archives the live log. Returns false when the log cannot be set aside
// (nothing is touched then) or when the newest archive cannot be moved out of
// the way (the log is put back and no archive is overwritten); the next
// attempt starts afresh.
// Raises when the package cannot be created or the set-aside log cannot be
// read; the set-aside log then stays and is discarded by the next run. The
// clock stamps the new package.
bool ArchiveLog(const std::string& logFileName, platform::Clock& clock);

}  // namespace kld
