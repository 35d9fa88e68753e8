#pragma once
// Archiving of a live log that has grown too large. With L the live log's
// path, the log is set aside as L.txt, the archives L.0.qbz .. L.6.qbz move up
// one number (L.6.qbz is dropped, missing numbers are skipped so gaps move up
// too), and L.txt is stored as the only entry of a new package L.0.qbz (entry
// name L.txt, version "-"); then L.txt is removed. No live log is left behind.
//
// Before anything is renamed or dropped, the archives are checked: when one
// of them could not move up (another entry, such as a folder, holds the
// number it needs), the step fails and leaves every file as it was. A log
// set aside by a run that failed later stays as L.txt and is archived, as
// the older one, by the next run.
//
// Setting aside is quick; storing compresses the whole log. The session log
// does the first while it holds its lock and the second after releasing it.

#include <string>

#include "platform/clock.h"

namespace kld {

// Number of archive generations kept beside the live log.
constexpr int kLogArchiveGenerations = 7;

// The path of archive generation n (0 = newest) of the live log.
std::string LogArchiveName(const std::string& logFileName, int generation);
// The path of the set-aside log, L.txt.
std::string SetAsideLogName(const std::string& logFileName);

// Renames the live log to L.txt once the archives have been found able to
// move up. Returns false when there is no live log. Raises EInOutError,
// naming the obstacle, when an archive could not move up or the log cannot
// be renamed (L.txt is taken); nothing has been touched then.
bool SetAsideLog(const std::string& logFileName);

// Stores L.txt as the new archive 0: checks the archives as above, moves
// them up, writes the package stamped by the clock and removes L.txt.
// Raises EInOutError when an archive is in the way (nothing touched) or
// could not move up after all, and the package's errors when it cannot be
// written (the unfinished package is removed); L.txt then stays for the
// next run.
void StoreSetAsideLog(const std::string& logFileName, platform::Clock& clock);

// The whole run in one call: a set-aside log left by an earlier run is
// stored first, then the live log is set aside and stored. Returns false
// when there is no live log (a left set-aside log is stored all the same);
// raises as the two steps do.
bool ArchiveLog(const std::string& logFileName, platform::Clock& clock);

}  // namespace kld
