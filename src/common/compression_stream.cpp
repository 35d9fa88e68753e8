/*
 * Deflates the bytes written to it into a zlib stream and appends the compressed output to a
 * caller's string, in blocks of kBufferSize. The constructor sets up the deflate state in ZState
 * and points its output window at FBuffer. Write feeds input to deflate, and FlushBuffer appends
 * the buffer and resets the window whenever the buffer fills. Finish drives deflate to the stream
 * end, appends the partly filled last block and releases the state, after which Write raises. The
 * destructor calls Finish and swallows its errors.
 */
#include "common/compression_stream.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>

#include "base/exceptions.h"

namespace kld {
namespace {

// Indexed by levelIndex, so kLevelNone through kLevelMax map to these four zlib levels in order.
constexpr int kLevels[] = {Z_NO_COMPRESSION, Z_BEST_SPEED, Z_DEFAULT_COMPRESSION, Z_BEST_COMPRESSION};
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

[[noreturn]] void RaiseInvalidOperation() { throw ECompressionError("Invalid stream operation"); }

// zlib reports failures by negative codes; every one of them is fatal here.
int Check(int code) {
  if (code < 0) throw ECompressionError("error");
  return code;
}

}  // namespace

// The deflate state, released with the stream.
struct TCompressionStream::ZState {
  z_stream z{};
  bool initialised = false;
  ~ZState() {
    // The flag is set only after deflateInit2 succeeds and is cleared by Finish, so deflateEnd
    // runs at most once.
    if (initialised) deflateEnd(&z);
  }
};

TCompressionStream::TCompressionStream(int levelIndex, std::string& destination)
    : FDestination(destination), FState(std::make_unique<ZState>()), FBuffer(kBufferSize, '\0') {
  if (levelIndex < 0 || levelIndex >= static_cast<int>(std::size(kLevels))) throw ECompressionError("error");
  Check(deflateInit2(&FState->z, kLevels[levelIndex], Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY));
  FState->initialised = true;
  FState->z.next_out = reinterpret_cast<Bytef*>(FBuffer.data());
  FState->z.avail_out = static_cast<uInt>(kBufferSize);
}

TCompressionStream::~TCompressionStream() {
  try {
    Finish();
  } catch (...) {
    // A destructor must not raise; callers that care call Finish themselves.
  }
}

void TCompressionStream::FlushBuffer(size_t filled) {
  FDestination.append(FBuffer.data(), filled);
  FState->z.next_out = reinterpret_cast<Bytef*>(FBuffer.data());
  FState->z.avail_out = static_cast<uInt>(kBufferSize);
}

size_t TCompressionStream::Write(const void* data, size_t size) {
  if (FFinished) RaiseInvalidOperation();
  z_stream& z = FState->z;
  const Bytef* next = static_cast<const Bytef*>(data);
  size_t rest = size;
  while (rest > 0) {
    // avail_in is 32 bits wide; feed larger writes in slices.
    const uInt slice = static_cast<uInt>(std::min<size_t>(rest, 1u << 30));
    z.next_in = const_cast<Bytef*>(next);
    z.avail_in = slice;
    while (z.avail_in > 0) {
      Check(deflate(&z, Z_NO_FLUSH));
      if (z.avail_out == 0) FlushBuffer(kBufferSize);
    }
    next += slice;
    rest -= slice;
  }
  return size;
}

void TCompressionStream::Finish() {
  if (FFinished) return;
  FFinished = true;
  z_stream& z = FState->z;
  z.next_in = nullptr;
  z.avail_in = 0;
  while (Check(deflate(&z, Z_FINISH)) != Z_STREAM_END) {
    if (z.avail_out == 0) FlushBuffer(kBufferSize);
  }
  // The last block is only partly filled: its length is kBufferSize minus the space deflate left
  // free.
  FlushBuffer(kBufferSize - z.avail_out);
  deflateEnd(&z);
  FState->initialised = false;
}

size_t TCompressionStream::Read(void*, size_t) { RaiseInvalidOperation(); }

int64_t TCompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset != 0 || origin != TSeekOrigin::Current) RaiseInvalidOperation();
  return static_cast<int64_t>(FState->z.total_in);
}

}  // namespace kld
