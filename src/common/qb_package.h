#pragma once
// Writer of package files: one file holding several files, each compressed on
// its own as a zlib stream, followed by a compressed name=value index and
// preceded by a fixed 54-byte header:
//
//   offset size field
//        0    1 signature length (25)
//        1   25 "QUORBELINE PACKAGE FORMAT"
//       26    4 total size of the package file
//       30    4 reserved, zero
//       34    8 creation time (TDateTime as an IEEE double)
//       42    4 offset of the compressed index
//       46    4 length of the index text
//       50    4 length of the compressed index
//       54      entry data, then the compressed index
//
// Integers are little-endian signed 32-bit values. The index holds, per entry
// N, the lines N\version, N\offset, N\size and N\compsize, then
// files=<comma text of the names>. Until the package is finished the header
// on disk carries zeros in the size and index fields.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/string_list.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kld {

class TQBPackage {
 public:
  static constexpr size_t kHeaderSize = 54;
  static constexpr const char* kSignature = "QUORBELINE PACKAGE FORMAT";

  // Creates the package file (replacing a file of that name) with the given
  // permissions and writes the provisional header stamped with the clock's
  // current time. Raises EFCreateError "Cannot create file "<name>".
  // <reason>" when it cannot.
  TQBPackage(const std::string& fileName, platform::Clock& clock,
             int permissions = platform::kSharedFileMode);
  // Finishes the package unless Finish has run; never raises.
  ~TQBPackage();

  TQBPackage(const TQBPackage&) = delete;
  TQBPackage& operator=(const TQBPackage&) = delete;

  // Adds the content of a file under its path as entry name, with its
  // FileVersionText as version. Raises EFOpenError when it cannot be opened.
  void AddFile(const std::string& fileName);
  // Adds the whole content of an open file, from its beginning. An empty
  // version leaves no version line. Raises the file's read errors and
  // ECompressionError.
  void AddStream(platform::File& source, const std::string& name, const std::string& version);

  // Writes the index, completes the header and closes the file. Runs once:
  // later calls (and the destructor) do nothing, also after a failure.
  void Finish();

  const std::string& FileName() const { return FFileName; }

 private:
  void WriteHeaderField(size_t offset, int32_t value);
  void SetIndexNumber(const std::string& key, int64_t value);
  void AppendCompressed(const std::string& compressed);

  int FCompressionLevel;
  std::string FFileName;
  platform::File FFile;
  std::array<unsigned char, kHeaderSize> FHeader{};
  std::vector<std::string> FNames;
  TStringList FIndex;  // name=value lines of the index
  bool FFinished = false;
};

}  // namespace kld
