// The answer reader against chunked answers of a hostile server: what
// it holds stays bounded, and an answer that cannot end is refused.

#include "transport/http_response_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/net_errors.h"

namespace kld {
namespace {

// Sends a head, then repeats a pattern until `limit` bytes have gone out and
// closes. Each receive ends `cut` bytes into a pattern, so no receive ever
// ends where a piece of the pattern does.
class EndlessSource : public THttpByteSource {
 public:
  EndlessSource(std::string head, std::string pattern, size_t cut, size_t limit)
      : FHead(std::move(head)), FPattern(std::move(pattern)), FCut(cut), FLimit(limit) {}

  size_t Receive(void* buffer, size_t size, int /*timeoutMs*/) override {
    char* out = static_cast<char*>(buffer);
    size_t n = 0;
    for (; n < size && FSent < FLimit; ++n, ++FSent) {
      out[n] = FSent < FHead.size() ? FHead[FSent] : FPattern[(FSent - FHead.size()) % FPattern.size()];
      const bool cutHere = FSent >= FHead.size() && (FSent - FHead.size()) % FPattern.size() == FCut;
      if (cutHere && n > 0) break;
    }
    return n;
  }

  size_t Sent() const { return FSent; }

 private:
  std::string FHead;
  std::string FPattern;
  size_t FCut;
  size_t FLimit;
  size_t FSent = 0;
};

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(ResponseReader, RefusesATrailerThatNeverEnds) {
  EndlessSource source(kChunkedHead + "2\r\nab\r\n0\r\n", "X-Trailer: more\r\n", 3, 64u << 20);
  TResponseReader reader(source, 1000);
  const THttpResponseHead head = reader.ReadHead();
  EXPECT_THROW(reader.ReadBody(head), EIdSocketError);
  // Refused once the trailer passes the head's limit, not at the close.
  EXPECT_LT(source.Sent(), TResponseReader::kMaxHeadBytes + (256u << 10));
}

TEST(ResponseReader, HoldsLittleOfABodyOfManySmallChunks) {
  // One byte of data per chunk behind a long extension: eight megabytes of
  // framing for eight thousand bytes of body, cut off by the close.
  const std::string chunk = "1;" + std::string(1000, 'x') + "\r\na\r\n";
  EndlessSource source(kChunkedHead, chunk, 500, 8u << 20);
  TResponseReader reader(source, 1000);
  const THttpResponseHead head = reader.ReadHead();
  EXPECT_THROW(reader.ReadBody(head), EIdConnClosedGracefully);
  EXPECT_GT(reader.Pending().size(), 8000u);
  EXPECT_EQ(std::string::npos, reader.Pending().find_first_not_of('a'));
  EXPECT_LT(reader.Buffered(), 256u << 10);
}

}  // namespace
}  // namespace kld
