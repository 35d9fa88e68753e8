#pragma once
// A write-only stream that deflates everything written to it into a zlib
// stream (RFC 1950) appended to a destination buffer. The stream is complete
// only after Finish (or destruction), which flushes the last output.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kld {

enum class TSeekOrigin { Beginning, Current, End };

class TCompressionStream {
 public:
  // Size of the block in which compressed output is handed to the destination.
  static constexpr size_t kBufferSize = 65536;
  // Level indices of the level table: none, fastest, zlib's default, best.
  static constexpr int kLevelNone = 0;
  static constexpr int kLevelFastest = 1;
  static constexpr int kLevelDefault = 2;
  static constexpr int kLevelMax = 3;

  // Starts a zlib stream (15-bit window, memory level 8, default strategy)
  // at the level the index selects; output is appended to destination, which
  // must outlive this stream. Raises ECompressionError "error" when zlib
  // refuses, or for a level index outside 0..3.
  TCompressionStream(int levelIndex, std::string& destination);
  // Finishes the stream when Finish has not run; never raises.
  ~TCompressionStream();

  TCompressionStream(const TCompressionStream&) = delete;
  TCompressionStream& operator=(const TCompressionStream&) = delete;

  // Compresses the bytes without flushing; returns size. Raises
  // ECompressionError "error" on a zlib failure and "Invalid stream
  // operation" after Finish.
  size_t Write(const void* data, size_t size);
  size_t Write(const std::string& data) { return Write(data.data(), data.size()); }

  // Ends the zlib stream and hands the remaining output to the destination.
  // Further calls do nothing. Raises ECompressionError "error".
  void Finish();

  // Not supported: raises ECompressionError "Invalid stream operation".
  size_t Read(void* buffer, size_t size);
  // Only the position query (offset 0 from Current) is supported; it yields
  // the number of uncompressed bytes consumed so far. Anything else raises
  // ECompressionError "Invalid stream operation".
  int64_t Seek(int64_t offset, TSeekOrigin origin);

 private:
  struct ZState;

  void FlushBuffer(size_t filled);

  std::string& FDestination;
  std::unique_ptr<ZState> FState;
  std::string FBuffer;
  bool FFinished = false;
};

}  // namespace kld
