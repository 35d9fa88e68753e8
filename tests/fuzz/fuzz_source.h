#pragma once
// The fuzz input as the bytes a server sends: its first byte decides how
// many arrive at once (one up to 256), the rest is the stream, and the
// server closes after the last byte.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "transport/http_byte_source.h"

namespace kld::fuzz {

class StreamSource : public THttpByteSource {
 public:
  // size is at least one.
  StreamSource(const uint8_t* data, size_t size)
      : FData(data + 1), FSize(size - 1), FPiece(static_cast<size_t>(data[0]) + 1) {}

  size_t Receive(void* buffer, size_t size, int) override {
    const size_t n = std::min({size, FPiece, FSize - FPos});
    std::memcpy(buffer, FData + FPos, n);
    FPos += n;
    return n;
  }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPiece;
  size_t FPos = 0;
};

}  // namespace kld::fuzz
