#pragma once
// Stateless file, folder and path functions shared by every subsystem.
// Paths use PathDelim ("/" on Linux); folder names handed around end in it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "platform/files.h"
#include "platform/version_block.h"

namespace kld {

// "yyyymmddhhnnss" of the given date-time, unchanged (no time-zone shift).
std::string DateTimeStamp(TDateTime value);

// Keeps the first two characters, folds doubled delimiters in the rest once,
// and ensures a trailing delimiter. "" gives the delimiter alone.
std::string NormalizeDir(const std::string& path);

// Appends every file below the folder part of mask whose name matches the
// pattern part, recursing into every matching subfolder (whose files are all
// listed). Entries appear in file-system order, a subfolder's files where the
// subfolder was met. Links to folders are followed, but no folder is entered
// twice in one listing (a link loop lists each file once). A missing folder
// adds nothing; never raises.
void ListFiles(const std::string& mask, std::vector<std::string>& list, bool fullPaths);
// A file met by VisitFiles: its folder (ending in PathDelim) and its name;
// its facts are read relative to the open folder.
struct VisitedFile {
  const std::string& folder;
  const std::string& name;
  const platform::Directory& directory;
  std::optional<platform::FileStat> Stat() const { return directory.Stat(name); }
};
using FileVisitor = std::function<void(const VisitedFile& file)>;
// Calls visit for every file ListFiles would list, in the same order,
// without keeping a list.
void VisitFiles(const std::string& mask, const FileVisitor& visit);

// Wildcard match of a whole name: "", "*" and "*.*" match everything; a name
// without "." is matched with one appended; "*" any run, "?" one character.
bool MatchFileMask(const std::string& name, const std::string& mask, bool caseSensitive);

// True for an existing entry that is not a folder.
bool PathIsFile(const std::string& path);
// Size in bytes; -1 when nothing is there.
int64_t SizeOfFile(const std::string& path);
// Local last-write time; false (time untouched) when nothing is there.
// Raises EConvertError "Error illegal date or time format" when the time
// cannot be converted.
bool LastWriteOf(const std::string& path, TDateTime& time);
// The same from facts already read (StatPath): the local last-write time,
// or EConvertError.
TDateTime LastWriteOf(const platform::FileStat& facts);
// Deletes a file; false on failure, never raises.
bool RemoveFile(const std::string& path);
// Whether name is that of a temporary that a platform::WriteFileAtomically of
// the file named targetName left behind when the process ended during the
// write: targetName, ".", and six characters.
bool IsInterruptedWriteOf(std::string_view name, std::string_view targetName);
// Moves source to target (replacing it when replace is true); across file
// systems copies to a temporary name in the target folder, renames it into
// place, then deletes the source. Into an existing folder the file keeps its
// name. True when the move or the copy succeeded; never raises.
bool RelocateFile(const std::string& source, const std::string& target, bool replace);
// Creates a folder with every missing parent. "" raises EInOutError "Unable
// to create directory"; a root (platform::IsRootPath: "/" on POSIX, a bare
// drive on Windows) counts as present. Otherwise reports failure by its
// result.
bool MakeDirPath(const std::string& folder);

struct FilePathParts {
  std::string drive;   // "/" on Linux (an empty drive part becomes the delimiter)
  std::string folder;  // without leading or trailing delimiter
  std::string name;    // file name without its extension
  std::string ext;     // extension with its "." or ""
};
FilePathParts SplitFilePath(const std::string& path);

// The file name after the last delimiter.
std::string ExtractFileName(const std::string& path);
// The folder part up to and including the last delimiter ("" when none).
std::string ExtractFilePath(const std::string& path);

// Starts a program with the parameter text split at blanks, without waiting;
// failures are silent.
void ShellOpen(const std::string& fileName, const std::string& params);

// The "FileVersion" text of a file's version block: "-" when the file has
// none; "" when the block has no such entry; raises Exception "File contains
// no version information" when a block is present but malformed.
std::string FileVersionText(const std::string& path);
// The value of the block's "FileVersion" entry (name compared without regard
// to letter case), unchanged; nullopt when it has none.
std::optional<std::string> FileVersionOf(const platform::VersionBlock& block);

}  // namespace kld
