#include "common/file_utils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "base/exceptions.h"
#include "base/text_utils.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/version_block.h"

namespace kld {

using platform::PathDelim;

namespace {

const std::string kDelim(1, PathDelim);

bool EndsWithDelim(const std::string& path) { return !path.empty() && path.back() == PathDelim; }

std::string WithTrailingDelim(const std::string& path) {
  return EndsWithDelim(path) ? path : path + PathDelim;
}

// True for the bytes that continue a UTF-8 sequence, so "?" and the
// backtracking of "*" step over whole characters.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t NextCharStart(const std::string& text, size_t i) {
  ++i;
  while (i < text.size() && IsContinuationByte(text[i])) ++i;
  return i;
}

// Matches the whole name against the whole pattern. On a mismatch it returns
// to the most recent "*" and lets it swallow one more character.
bool WildcardMatch(const std::string& name, const std::string& pattern) {
  size_t n = 0, p = 0;
  size_t star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      n = NextCharStart(name, n);
      ++p;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++n;
      ++p;
    } else if (star != std::string::npos) {
      p = star + 1;
      resume = NextCharStart(name, resume);
      n = resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool HasWildcards(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// The facts of the first entry the path names: the path itself, or, when
// its file name holds wildcards, the first matching entry of its folder.
std::optional<platform::FileStat> FirstMatchingEntry(const std::string& path) {
  if (auto st = platform::StatPath(path)) return st;
  const std::string pattern = ExtractFileName(path);
  if (!HasWildcards(pattern)) return std::nullopt;
  const std::string folder = ExtractFilePath(path);
  for (const auto& entry : platform::ReadDirectory(folder))
    if (MatchFileMask(entry.name, pattern, false)) return platform::StatPath(folder + entry.name);
  return std::nullopt;
}

// A name for the copy in progress beside its final place, distinct per call
// and per thread so that concurrent relocations into one folder do not meet.
std::string TemporaryNameBeside(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  const uint64_t tag = std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
                       static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       (counter.fetch_add(1) << 48);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int shift = 60; shift >= 0; shift -= 4) hex += kDigits[(tag >> shift) & 15];
  // Shortened so the decorated name stays within the file system's limit.
  const std::string name = ExtractFileName(target).substr(0, 200);
  return ExtractFilePath(target) + "." + name + "." + hex + ".part";
}

// Copies source to a temporary file in the target's folder and renames it
// into place, so the target name never shows a half-written copy.
bool CopyIntoPlace(const std::string& source, const std::string& target, bool replace) {
  if (!replace && platform::StatPath(target)) return false;
  std::string temporary = TemporaryNameBeside(target);
  while (platform::StatPath(temporary)) temporary = TemporaryNameBeside(target);
  if (!platform::CopyFileContent(source, temporary, false)) {
    platform::DeleteFile(temporary);
    return false;
  }
  const bool placed = replace ? platform::RenameReplace(temporary, target)
                              : platform::RenameNoReplace(temporary, target);
  if (!placed) platform::DeleteFile(temporary);
  return placed;
}

bool MoveInPlace(const std::string& source, const std::string& target, bool replace) {
  return replace ? platform::RenameReplace(source, target)
                 : platform::RenameNoReplace(source, target);
}

// A folder as the file system knows it (device, file id), whatever name or
// link leads to it.
using FolderIdentity = std::pair<uint64_t, uint64_t>;

// False when the folder was entered before in this listing (a link that
// leads back up the tree, or a second link to one folder); otherwise
// remembers it. A folder whose identity cannot be read is entered: it is
// gone or unreadable, and lists nothing.
bool FirstVisit(const std::string& folder, std::set<FolderIdentity>& entered) {
  const auto st = platform::StatPath(folder.empty() ? "." : folder);
  return !st || entered.insert({st->device, st->fileId}).second;
}

void VisitFilesBelow(const std::string& mask, const FileVisitor& visit,
                     std::set<FolderIdentity>& entered) {
  const std::string folder = ExtractFilePath(mask);
  const std::string pattern = ExtractFileName(mask);
  if (!FirstVisit(folder, entered)) return;
  platform::Directory directory(folder);
  for (const auto& entry : directory.Entries()) {
    if (!MatchFileMask(entry.name, pattern, false)) continue;
    if (entry.isDirectory)
      VisitFilesBelow(folder + entry.name + PathDelim + "*.*", visit, entered);
    else
      visit(VisitedFile{folder, entry.name, directory});
  }
}

std::string StripTrailingDelims(std::string path) {
  while (EndsWithDelim(path)) path.pop_back();
  return path;
}

}  // namespace

std::string DateTimeStamp(TDateTime value) { return FormatDateTime("yyyymmddhhnnss", value); }

std::string NormalizeDir(const std::string& path) {
  const std::string head = path.substr(0, 2);
  const std::string rest = path.size() > 2 ? path.substr(2) : std::string();
  return WithTrailingDelim(head + ReplaceAll(rest, kDelim + kDelim, kDelim));
}

void ListFiles(const std::string& mask, std::vector<std::string>& list, bool fullPaths) {
  VisitFiles(mask, [&list, fullPaths](const VisitedFile& file) {
    list.push_back(fullPaths ? file.folder + file.name : file.name);
  });
}

void VisitFiles(const std::string& mask, const FileVisitor& visit) {
  std::set<FolderIdentity> entered;
  VisitFilesBelow(mask, visit, entered);
}

bool MatchFileMask(const std::string& name, const std::string& mask, bool caseSensitive) {
  if (mask.empty() || mask == "*" || mask == "*.*") return true;
  std::string subject = name.find('.') == std::string::npos ? name + "." : name;
  if (caseSensitive) return WildcardMatch(subject, mask);
  return WildcardMatch(UpperCaseAscii(subject), UpperCaseAscii(mask));
}

bool PathIsFile(const std::string& path) {
  const auto st = platform::StatPath(path);
  return st && !st->isDirectory;
}

int64_t SizeOfFile(const std::string& path) {
  const auto st = FirstMatchingEntry(path);
  if (!st) return -1;
  // A folder's own entry carries no size of its content.
  return st->isDirectory ? 0 : st->size;
}

bool LastWriteOf(const std::string& path, TDateTime& time) {
  const auto st = platform::StatPath(path);
  if (!st) return false;
  time = LastWriteOf(*st);
  return true;
}

TDateTime LastWriteOf(const platform::FileStat& facts) {
  TDateTime local = 0;
  if (!platform::UtcToLocalDateTime(facts.mtimeSeconds, facts.mtimeNanoseconds, local))
    throw EConvertError("Error illegal date or time format");
  return local;
}

bool RemoveFile(const std::string& path) { return platform::DeleteFile(path); }

bool IsInterruptedWriteOf(std::string_view name, std::string_view targetName) {
  constexpr size_t kSuffixLength = 6;  // the random characters of the temporary's name
  return name.size() == targetName.size() + 1 + kSuffixLength && name.starts_with(targetName) &&
         name[targetName.size()] == '.';
}

bool RelocateFile(const std::string& source, const std::string& target, bool replace) {
  if (MoveInPlace(source, target, replace)) return true;
  const std::string destination = platform::DirectoryExists(target)
                                      ? WithTrailingDelim(target) + ExtractFileName(source)
                                      : target;
  // Into an existing folder a plain rename may still do when both sit on one
  // file system; otherwise the content is copied.
  if (destination != target && MoveInPlace(source, destination, replace)) return true;
  if (!CopyIntoPlace(source, destination, replace)) return false;
  platform::DeleteFile(source);
  return true;
}

bool MakeDirPath(const std::string& folder) {
  if (folder.empty()) throw EInOutError("Unable to create directory");
  if (platform::IsRootPath(folder)) return true;
  const std::string name = StripTrailingDelims(folder);
  if (platform::DirectoryExists(name)) return true;
  // Every trailing delimiter is gone, so the parent is always shorter.
  const std::string parent = ExtractFilePath(name);
  // A relative name without a folder part lives in the current folder,
  // which exists.
  if (!parent.empty() && !MakeDirPath(parent)) return false;
  // Another thread may have created it between the test and now.
  return platform::CreateDirectory(name) || platform::DirectoryExists(name);
}

FilePathParts SplitFilePath(const std::string& path) {
  FilePathParts parts;
  // An empty drive part (always on POSIX) becomes the delimiter.
  const size_t driveLength = platform::DrivePartLength(path);
  parts.drive = WithTrailingDelim(path.substr(0, driveLength));
  std::string folder = ExtractFilePath(path);
  folder.erase(0, std::min(driveLength, folder.size()));
  if (EndsWithDelim(folder)) folder.pop_back();
  if (!folder.empty() && folder.front() == PathDelim) folder.erase(0, 1);
  parts.folder = folder;
  const std::string fileName = ExtractFileName(path);
  const size_t dot = fileName.rfind('.');
  parts.name = dot == std::string::npos ? fileName : fileName.substr(0, dot);
  parts.ext = dot == std::string::npos ? std::string() : fileName.substr(dot);
  return parts;
}

std::string ExtractFileName(const std::string& path) {
  const size_t delim = path.rfind(PathDelim);
  return delim == std::string::npos ? path : path.substr(delim + 1);
}

std::string ExtractFilePath(const std::string& path) {
  const size_t delim = path.rfind(PathDelim);
  return delim == std::string::npos ? std::string() : path.substr(0, delim + 1);
}

void ShellOpen(const std::string& fileName, const std::string& params) {
  platform::ShellOpen(fileName, params);
}

std::string FileVersionText(const std::string& path) {
  const platform::VersionBlock block = platform::ReadVersionBlock(path);
  switch (block.status) {
    case platform::VersionBlock::Status::Absent:
      return "-";
    case platform::VersionBlock::Status::Malformed:
      throw Exception("File contains no version information");
    case platform::VersionBlock::Status::Present:
      break;
  }
  return FileVersionOf(block).value_or("");
}

std::optional<std::string> FileVersionOf(const platform::VersionBlock& block) {
  for (const auto& [name, value] : block.strings)
    if (SameText(name, "FileVersion")) return value;
  return std::nullopt;
}

}  // namespace kld
