#pragma once
// A server whose answer need not end, for the answer reader's tests: it
// sends a head, then repeats a pattern until limit bytes have gone out, and
// closes. A receive ends where a repetition of the pattern has reached cut
// bytes: with cut 0 the head and each repetition arrive on their own, with
// another cut no receive ends where a piece of the pattern does.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "transport/http_byte_source.h"

namespace kld::test {

class EndlessSource : public THttpByteSource {
 public:
  EndlessSource(std::string head, std::string pattern, size_t cut = 0, size_t limit = SIZE_MAX)
      : FHead(std::move(head)), FPattern(std::move(pattern)), FCut(cut), FLimit(limit) {}

  size_t Receive(void* buffer, size_t size, int /*timeoutMs*/) override {
    char* out = static_cast<char*>(buffer);
    size_t n = 0;
    while (n < size && FSent < FLimit) {
      out[n++] = FSent < FHead.size() ? FHead[FSent] : FPattern[(FSent - FHead.size()) % FPattern.size()];
      ++FSent;
      if (FSent >= FHead.size() && (FSent - FHead.size()) % FPattern.size() == FCut) break;
    }
    return n;
  }

  // The bytes handed out so far.
  size_t Sent() const { return FSent; }

 private:
  std::string FHead;
  std::string FPattern;
  size_t FCut;
  size_t FLimit;
  size_t FSent = 0;
};

}  // namespace kld::test
