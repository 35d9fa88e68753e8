/*
 * Builds a package file in one pass. The constructor replaces any file of that name and writes a
 * provisional header carrying the signature and the creation time. Each AddFile or AddStream
 * appends one compressed entry at the end of the file and records its version, offset, size and
 * compressed size in FIndex. Finish appends the compressed index, fills the size and index fields
 * of the in-memory FHeader and writes it again over the start of the file. Entries must be added
 * before Finish, which closes the file.
 */
#include "common/qb_package.h"

#include <cstring>

#include "common/compression_stream.h"
#include "common/file_utils.h"
#include "base/text_utils.h"

namespace kld {
namespace {

// Field offsets in FHeader. Bytes 30 to 33 are never written and stay zero because FHeader is
// value-initialised.
constexpr size_t kTotalSizeOffset = 26;
constexpr size_t kTimeOffset = 34;
constexpr size_t kIndexOffsetOffset = 42;
constexpr size_t kIndexLengthOffset = 46;
constexpr size_t kIndexCompLengthOffset = 50;
constexpr size_t kReadBlock = 65536;

// The package file is always a new one: an existing file is removed first.
platform::File CreatePackageFile(const std::string& fileName, int permissions) {
  if (PathIsFile(fileName)) RemoveFile(fileName);
  return platform::File::Create(fileName, permissions);
}

// The least significant byte comes first: the value 0x01020304 with width 4 becomes 04 03 02 01.
void PutLittleEndian(unsigned char* at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Decimal text of a number taken modulo 2^32 as a signed value.
std::string Int32Text(int64_t value) { return std::to_string(static_cast<int32_t>(value)); }

std::string CompressFile(int level, platform::File& source) {
  std::string compressed;
  TCompressionStream stream(level, compressed);
  // The whole file is compressed from its start, whatever position the caller left it at.
  source.Seek(0);
  std::string block(kReadBlock, '\0');
  while (const size_t n = source.Read(block.data(), block.size())) stream.Write(block.data(), n);
  stream.Finish();
  return compressed;
}

std::string CompressText(int level, const std::string& text) {
  std::string compressed;
  TCompressionStream stream(level, compressed);
  stream.Write(text);
  stream.Finish();
  return compressed;
}

}  // namespace

TQBPackage::TQBPackage(const std::string& fileName, platform::Clock& clock, int permissions)
    : FCompressionLevel(TCompressionStream::kLevelMax),
      FFileName(fileName),
      FFile(CreatePackageFile(fileName, permissions)) {
  const size_t signatureLength = std::strlen(kSignature);
  FHeader[0] = static_cast<unsigned char>(signatureLength);
  // Copies the 25 signature characters to bytes 1 to 25 without a terminator, so the bytes from 26
  // on are untouched.
  std::memcpy(&FHeader[1], kSignature, signatureLength);
  const TDateTime created = clock.Now();
  uint64_t bits = 0;
  static_assert(sizeof bits == sizeof created);
  // The TDateTime's bytes are stored unchanged, and the static_assert ties them to the 8 bytes of
  // the time field.
  std::memcpy(&bits, &created, sizeof bits);
  PutLittleEndian(&FHeader[kTimeOffset], bits, sizeof bits);
  FFile.Write(FHeader.data(), FHeader.size());
}

TQBPackage::~TQBPackage() {
  try {
    Finish();
  } catch (...) {
    // The package stays unfinished; Finish reports such failures to callers
    // that want to know.
  }
}

void TQBPackage::AddFile(const std::string& fileName) {
  const std::string version = FileVersionText(fileName);
  platform::File source = platform::File::OpenRead(fileName);
  AddStream(source, fileName, version);
}

void TQBPackage::AddStream(platform::File& source, const std::string& name, const std::string& version) {
  FNames.push_back(name);
  FIndex.SetValue(name + "\\version", version);
  // The entry's offset is the file size before its data is appended, since AppendCompressed writes
  // at the end; the first entry therefore gets 54.
  SetIndexNumber(name + "\\offset", FFile.Size());
  // Int32Text takes sizes modulo 2^32, so a source of 2^31 bytes is written as -2147483648.
  SetIndexNumber(name + "\\size", source.Size());
  const std::string compressed = CompressFile(FCompressionLevel, source);
  AppendCompressed(compressed);
  SetIndexNumber(name + "\\compsize", static_cast<int64_t>(compressed.size()));
}

void TQBPackage::Finish() {
  if (FFinished) return;
  // The flag is set before any work, so a Finish that raises is not run again by later calls or
  // the destructor.
  FFinished = true;
  FIndex.SetValue("files", ToCommaText(FNames));
  // Taken before the index is appended, so it points at the start of the compressed index.
  const int64_t indexOffset = FFile.Size();
  const std::string indexText = FIndex.Text();
  const std::string compressed = CompressText(FCompressionLevel, indexText);
  AppendCompressed(compressed);
  WriteHeaderField(kIndexOffsetOffset, static_cast<int32_t>(indexOffset));
  WriteHeaderField(kIndexLengthOffset, static_cast<int32_t>(indexText.size()));
  WriteHeaderField(kIndexCompLengthOffset, static_cast<int32_t>(compressed.size()));
  // Read after the index is appended, so it is the final size of the file.
  WriteHeaderField(kTotalSizeOffset, static_cast<int32_t>(FFile.Size()));
  FFile.Seek(0);
  FFile.Write(FHeader.data(), FHeader.size());
  FFile.Close();
}

void TQBPackage::WriteHeaderField(size_t offset, int32_t value) {
  PutLittleEndian(&FHeader[offset], static_cast<uint32_t>(value), sizeof value);
}

void TQBPackage::SetIndexNumber(const std::string& key, int64_t value) {
  FIndex.SetValue(key, Int32Text(value));
}

// Entries and the index follow each other at the end of the file.
void TQBPackage::AppendCompressed(const std::string& compressed) {
  FFile.Seek(FFile.Size());
  FFile.Write(compressed);
}

}  // namespace kld
