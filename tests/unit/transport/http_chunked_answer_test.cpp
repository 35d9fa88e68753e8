// The answer reader against chunked answers of a hostile server: what
// it holds stays bounded, and an answer that cannot end is refused.

#include "transport/http_response_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/net_errors.h"
#include "transport/endless_source.h"

namespace kld {
namespace {

using test::EndlessSource;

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
