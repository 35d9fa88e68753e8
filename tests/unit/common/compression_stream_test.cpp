/*
 * Checks TCompressionStream, a write-only stream that zlib-compresses what it is given and appends
 * the result to a caller's string. The output is complete only after Finish or destruction.
 * Compress below keeps that order before the string is read. The tests cover the level index
 * table, output spanning several internal buffers, and the uncompressed position reported by Seek.
 * They also cover the ECompressionError raised for reads, real seeks, writes after Finish and a
 * level index outside 0 to 3.
 */
#include "common/compression_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "base/exceptions.h"
#include "common/log_test_support.h"

namespace kld {
namespace {

using test::Inflate;
using test::RandomBytes;

// Finish comes before returning, since out need not hold a complete stream until then.
std::string Compress(int levelIndex, const std::string& content) {
  std::string out;
  TCompressionStream stream(levelIndex, out);
  stream.Write(content);
  stream.Finish();
  return out;
}

TEST(CompressionStream, EmptyContentIsTheShortestZlibStreamAtLevelNine) {
  // Compared byte for byte, so any change in the header or level chosen for kLevelMax shows here.
  EXPECT_EQ(Compress(TCompressionStream::kLevelMax, ""),
            std::string("\x78\xDA\x03\x00\x00\x00\x00\x01", 8));
}

TEST(CompressionStream, DestructionCompletesTheStream) {
  std::string out;
  {
    TCompressionStream stream(TCompressionStream::kLevelMax, out);
    stream.Write("written before destruction");
  }
  // Inflate's second argument is where the compressed data starts in the string: 0 here, and 6
  // below after the six-character prefix.
  EXPECT_EQ(Inflate(out, 0), "written before destruction");
}

TEST(CompressionStream, OutputIsAppendedAfterWhatTheDestinationHeld) {
  std::string out = "prefix";
  {
    TCompressionStream stream(TCompressionStream::kLevelMax, out);
    stream.Write("payload");
  }
  ASSERT_EQ(out.substr(0, 6), "prefix");
  EXPECT_EQ(Inflate(out, 6), "payload");
}

struct LevelCase {
  int levelIndex;
  unsigned char secondHeaderByte;  // FLEVEL bits of the zlib header
};

class CompressionLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(CompressionLevel, MapsTheIndexToTheZlibLevelAndRoundTrips) {
  // Filler text plus seeded random bytes give input that is partly compressible and long enough to
  // cross internal buffers at every level.
  const std::string content = test::FillerText(100000) + RandomBytes(200000, 7);
  const std::string out = Compress(GetParam().levelIndex, content);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(out[1]), GetParam().secondHeaderByte);
  EXPECT_EQ(Inflate(out, 0), content);
}

// Indices 0 and 1 expect the same header byte; each index is pinned to the byte listed beside it.
INSTANTIATE_TEST_SUITE_P(LevelTable, CompressionLevel,
                         ::testing::Values(LevelCase{0, 0x01}, LevelCase{1, 0x01}, LevelCase{2, 0x9C},
                                           LevelCase{3, 0xDA}));

TEST(CompressionStream, ManySmallWritesSpanningSeveralOutputBlocks) {
  // Incompressible input makes the output larger than several 64 KiB blocks.
  const std::string content = RandomBytes(5 * TCompressionStream::kBufferSize + 123, 11);
  std::string out;
  TCompressionStream stream(TCompressionStream::kLevelMax, out);
  // Writes in 1000-byte pieces. The total of 5 * kBufferSize + 123 bytes is not a multiple of
  // 1000, so substr clips the last piece short.
  for (size_t at = 0; at < content.size(); at += 1000) stream.Write(content.substr(at, 1000));
  stream.Finish();
  // Random bytes do not shrink, so output beyond five buffers proves that several blocks were
  // emitted.
  EXPECT_GT(out.size(), 5 * TCompressionStream::kBufferSize);
  EXPECT_EQ(Inflate(out, 0), content);
}

TEST(CompressionStream, PositionQueryCountsUncompressedBytes) {
  std::string out;
  TCompressionStream stream(TCompressionStream::kLevelMax, out);
  // Offset 0 from Current is the only seek accepted. It returns the uncompressed bytes written so
  // far, 70000 + 3 = 70003 below, whatever the compressed size.
  EXPECT_EQ(stream.Seek(0, TSeekOrigin::Current), 0);
  stream.Write(std::string(70000, 'a'));
  stream.Write("bcd");
  EXPECT_EQ(stream.Seek(0, TSeekOrigin::Current), 70003);
}

void ExpectInvalidOperation(const std::function<void()>& operation) {
  try {
    operation();
    ADD_FAILURE() << "no exception";
  } catch (const ECompressionError& e) {
    // Only ECompressionError is caught; an exception of any other type leaves the helper and fails
    // the test.
    EXPECT_EQ(e.Message(), "Invalid stream operation");
  }
}

TEST(CompressionStream, ReadAndRealSeeksAreInvalidOperations) {
  std::string out;
  TCompressionStream stream(TCompressionStream::kLevelMax, out);
  stream.Write("abc");
  char buffer[4];
  ExpectInvalidOperation([&] { stream.Read(buffer, sizeof buffer); });
  const std::pair<int64_t, TSeekOrigin> seeks[] = {
      {0, TSeekOrigin::Beginning}, {0, TSeekOrigin::End}, {1, TSeekOrigin::Current}, {-1, TSeekOrigin::Current}};
  for (const auto& [offset, origin] : seeks) ExpectInvalidOperation([&] { stream.Seek(offset, origin); });
  // The stream is still usable after refusing those operations.
  stream.Finish();
  EXPECT_EQ(Inflate(out, 0), "abc");
}

TEST(CompressionStream, WritingAfterFinishIsAnInvalidOperation) {
  std::string out;
  TCompressionStream stream(TCompressionStream::kLevelMax, out);
  stream.Finish();
  const std::string finished = out;
  ExpectInvalidOperation([&] { stream.Write("late"); });
  stream.Finish();
  // The second Finish after the refused write must add nothing, so out stays equal to the
  // snapshot.
  EXPECT_EQ(out, finished);
}

TEST(CompressionStream, LevelIndexOutsideTheTableIsAnError) {
  // -1 and 4 lie just outside the valid indices 0 to 3; the constructor itself must throw.
  for (const int levelIndex : {-1, 4}) {
    std::string out;
    try {
      TCompressionStream stream(levelIndex, out);
      ADD_FAILURE() << "level index " << levelIndex << " accepted";
    } catch (const ECompressionError& e) {
      EXPECT_EQ(e.Message(), "error");
    }
  }
}

}  // namespace
}  // namespace kld
