#pragma once
// Where the bytes of an HTTP answer come from: a connection of the HTTP
// client, or any other stream that the answer reader is given.

#include <cstddef>

namespace kld {

class THttpByteSource {
 public:
  virtual ~THttpByteSource() = default;
  // Waits up to timeoutMs for data and returns what arrived (at most size
  // bytes); 0 means the peer closed. Raises EIdReadTimeout when nothing
  // arrives in time and EIdSocketError (or the source's own exception) when
  // the stream fails.
  virtual size_t Receive(void* buffer, size_t size, int timeoutMs) = 0;
};

}  // namespace kld
