#pragma once
// The session log: one plain-text file per executable in a "logs" folder
// beside it, written by every thread of the process. Lines end in CR LF; with
// StampLines on each line starts with "ddd yy/mm/dd hh:nn:ss.zzz" and two
// blanks. A session is bracketed by "[SESSION BEGIN - yyyy/mm/dd hh:nn:ss]"
// and "[SESSION END - ...]" lines, never stamped. Before each line a live log
// grown past kLogSizeLimit bytes is archived (see log_archive.h) and the line
// starts a fresh file.
//
// Logging never fails towards its caller: a line that cannot be written is
// dropped. Writers are serialised by a lock, and the file is opened, appended
// and closed for every line, so it can be read or archived between any two
// lines; each line is in the file when the call returns. A live log that
// vanished while the process runs is created again (with its folder) by the
// next line.
//
// The thread whose line finds the log too large archives it: under the lock
// it sets the log aside, starts the fresh one and writes its line there;
// then it compresses the old log without the lock, so other threads' lines
// go on into the fresh log meanwhile. When the log cannot be archived it
// keeps growing, each later line tries again, and one line says why (again
// only after archiving has worked once more).

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/tobject.h"
#include "common/log_stamp.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace kld {

// Size in bytes above which the live log is archived.
constexpr int64_t kLogSizeLimit = 5000000;

// The live log of an executable: its folder + "logs/" + its name with the
// last three characters replaced by "qlog" when the name ends in "." and
// three characters, else the name + ".qlog".
std::string LogFileNameFor(const std::string& executablePath);

// One log with its own state; the free functions below use the process-wide
// instance. Every member may be called from any thread and none raises.
// Outside a session nothing is written.
class TSessionLog {
 public:
  TSessionLog() = default;

  TSessionLog(const TSessionLog&) = delete;
  TSessionLog& operator=(const TSessionLog&) = delete;

  // Sets the live log for the executable, creates it (and its folders) when
  // missing, writes the begin marker and switches StampLines off. The clock
  // stamps the lines, the markers and the archives until EndLogSession; it
  // must live that long.
  void BeginLogSession(platform::Clock& clock, const std::string& executablePath);
  // Waits for an archiving in progress to end, writes the end marker
  // (StampLines off) and forgets the live log and the clock.
  void EndLogSession();

  void LogLine(const std::string& text);
  // "[" + class name + " @" + address as signed 32-bit decimal + "] " + text;
  // "[nil]" for a null sender or one without a class name.
  void LogFor(const TObject* sender, const std::string& text);
  // Five lines: "--- EXCEPTION ---", "An error ocurred in: " + where,
  // "class: " + class name, "mesg.: " + message, 17 hyphens. The block is
  // written as a whole; lines of other threads do not interleave with it.
  void LogException(const std::exception& e, const std::string& where);

  void SetStampLines(bool value);
  bool StampLines() const;
  // Empty outside a session.
  std::string LogFileName() const;

  // Archives the live log when it is larger than kLogSizeLimit and then
  // provides a fresh one. Failures are swallowed (and told once in the log).
  void CheckLogSize();
  // Creates the live log empty, with its folders, unless a file is there.
  void CreateLogFile();

 private:
  struct ArchiveOutcome {
    std::string failure;       // "" when the log was archived
    bool compressing = false;  // the failure came while a log was compressed
  };

  std::string SessionTime() const;
  // The lines of the texts, each stamped when stamp is true and StampLines
  // is on, each ended by CR LF. The lock is held.
  std::string BlockOf(std::span<const std::string> texts, bool stamp);
  // Writes the lines as one block, archiving the log first when it is due.
  void WriteLines(std::span<const std::string> texts, bool stamp);
  // The live log opened for appending (created when missing); the lock is
  // held.
  std::optional<platform::File> OpenLocked();
  void AppendLocked(const std::string& block);
  bool ArchivingDueLocked(int64_t size) const;
  // Archives with the lock released while a log is compressed; the lines
  // are written into the fresh log right after the live one was set aside,
  // or into the live one when that failed.
  ArchiveOutcome ArchiveUnlocked(std::unique_lock<std::mutex>& lock,
                                 std::span<const std::string> texts, bool stamp);
  void EndArchivingLocked(const ArchiveOutcome& outcome);
  void CreateLogFileLocked();

  mutable std::mutex FLock;
  std::condition_variable FArchiveEnded;
  platform::Clock* FClock = nullptr;
  std::string FLogFileName;
  bool FStampLines = false;
  TLogStamp FStamp;
  bool FArchiving = false;           // a thread is archiving the log
  bool FArchiveFailureTold = false;  // the last failure is in the log
  int64_t FRetryAboveSize = 0;       // no archiving below this size (after a failure)
};

// The process-wide log; lives until the process ends.
TSessionLog& SessionLog();

void LogLine(const std::string& text);
void LogFor(const TObject* sender, const std::string& text);
void LogException(const std::exception& e, const std::string& where);
// Begins the session of the process-wide log: its file belongs to the
// executable of roots, its stamps come from clock.
void BeginLogSession(platform::Clock& clock, const platform::FileSystemRoots& roots);
void EndLogSession();
void SetStampLines(bool value);
bool StampLines();
std::string LogFileName();
void CheckLogSize();
void CreateLogFile();

}  // namespace kld
