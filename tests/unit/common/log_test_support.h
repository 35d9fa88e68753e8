#pragma once
// Helpers of the log and package tests: filler texts, zlib inflate and a
// reader of package files. Scratch folders, whole-file reads and writes and
// the settable clock come from support/.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/text_utils.h"
#include "support/fake_clock.h"
#include "support/scratch_folder.h"

namespace kld::test {

// Text lines of a given exact size, each ended by CR LF (the last one may be
// cut short), different from line to line.
inline std::string FillerText(size_t size, const std::string& tag = "filler") {
  std::string text;
  text.reserve(size + 64);
  for (int n = 0; text.size() < size; ++n) text += tag + " line " + std::to_string(n) + " of the old log\r\n";
  text.resize(size);
  return text;
}

// Incompressible bytes of a given size.
inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Inflates one zlib stream starting at offset; consumed receives the number
// of compressed bytes it took. Fails the test when the stream is broken or
// does not end.
inline std::string Inflate(const std::string& data, size_t offset, size_t* consumed = nullptr) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
  z.avail_in = static_cast<uInt>(data.size() - offset);
  std::string out;
  char buffer[16384];
  int code = Z_OK;
  while (code == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    code = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  EXPECT_EQ(code, Z_STREAM_END) << "zlib stream at offset " << offset << " is incomplete";
  if (consumed) *consumed = z.total_in;
  inflateEnd(&z);
  return out;
}

inline int32_t Int32At(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return static_cast<int32_t>(value);
}

inline double DoubleAt(const std::string& bytes, size_t offset) {
  uint64_t bits = 0;
  for (size_t i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A finished package file as read back from disk.
struct PackageImage {
  std::string bytes;
  int signatureLength = 0;
  std::string signature;
  int32_t totalSize = 0;
  int32_t reserved = 0;
  double created = 0;
  int32_t indexOffset = 0;
  int32_t indexLength = 0;
  int32_t indexCompLength = 0;
  std::string indexText;
  std::vector<std::string> indexLines;

  // The value of the first index line named key (exact spelling), or "?" when absent.
  std::string Value(const std::string& key) const {
    for (const std::string& line : indexLines)
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "?";
  }
  // The content of the entry whose data starts at offset.
  std::string EntryAt(size_t offset) const { return Inflate(bytes, offset); }
};

inline PackageImage ReadPackage(const std::string& path) {
  PackageImage p;
  p.bytes = ReadBytes(path);
  if (p.bytes.size() < 54) {
    ADD_FAILURE() << path << " is shorter than a package header";
    return p;
  }
  p.signatureLength = static_cast<unsigned char>(p.bytes[0]);
  p.signature = p.bytes.substr(1, 25);
  p.totalSize = Int32At(p.bytes, 26);
  p.reserved = Int32At(p.bytes, 30);
  p.created = DoubleAt(p.bytes, 34);
  p.indexOffset = Int32At(p.bytes, 42);
  p.indexLength = Int32At(p.bytes, 46);
  p.indexCompLength = Int32At(p.bytes, 50);
  if (p.indexOffset < 54 || static_cast<size_t>(p.indexOffset) >= p.bytes.size()) {
    ADD_FAILURE() << path << " has no index at offset " << p.indexOffset;
    return p;
  }
  size_t consumed = 0;
  p.indexText = Inflate(p.bytes, static_cast<size_t>(p.indexOffset), &consumed);
  EXPECT_EQ(consumed, static_cast<size_t>(p.indexCompLength)) << "compressed index length";
  EXPECT_EQ(p.indexOffset + consumed, p.bytes.size()) << "the index must end the file";
  p.indexLines = SplitLines(p.indexText);
  return p;
}

}  // namespace kld::test
