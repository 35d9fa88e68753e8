// The answer reader's rules for interim answers and for answers that carry
// no body, which every HTTP exchange of the service shares.

#include "transport/http_response_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/net_errors.h"
#include "transport/endless_source.h"

namespace kld {
namespace {

using test::EndlessSource;

// A server that sends bytes and closes.
EndlessSource Closing(const std::string& bytes) { return EndlessSource(bytes, "x", 0, bytes.size()); }

TEST(ResponseHead, StatusesWithoutBody) {
  const struct {
    int code;
    bool interim;
    bool noBody;
  } cases[] = {{100, true, true},   {101, true, true},    {199, true, true},   {99, false, false},
               {200, false, false}, {204, false, true},   {205, false, false}, {303, false, false},
               {304, false, true},  {404, false, false},  {-1, false, false}};
  for (const auto& c : cases) {
    THttpResponseHead head;
    head.code = c.code;
    EXPECT_EQ(head.IsInterim(), c.interim) << c.code;
    EXPECT_EQ(head.HasNoBody(), c.noBody) << c.code;
  }
}

TEST(ResponseReader, FinalHeadFollowsTheInterimAnswers) {
  const struct {
    const char* bytes;
    int code;
    const char* statusLine;
    const char* header;  // the name of the final head's only header
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", 200, "HTTP/1.1 200 OK", "A"},
      {"HTTP/1.1 100 Continue\r\nX: 0\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
       "HTTP/1.1 404 Not Found\r\nB: 2\r\n\r\n",
       404, "HTTP/1.1 404 Not Found", "B"},
      {"HTTP/1.1 199 Last\r\n\r\nHTTP/1.1 204 No Content\r\nC: 3\r\n\r\n", 204, "HTTP/1.1 204 No Content", "C"},
      // A status line without a number ends the search like any final one.
      {"HTTP/1.1 100 Continue\r\n\r\nnonsense\r\nD: 4\r\n\r\n", -1, "nonsense", "D"},
  };
  for (const auto& c : cases) {
    EndlessSource source = Closing(c.bytes);
    TResponseReader reader(source, 1000);
    const THttpResponseHead head = reader.ReadFinalHead();
    EXPECT_EQ(head.code, c.code) << c.bytes;
    EXPECT_EQ(head.statusLine, c.statusLine) << c.bytes;
    ASSERT_EQ(head.headers.size(), 1u) << c.bytes;
    EXPECT_EQ(head.headers[0].first, c.header) << c.bytes;
  }
}

TEST(ResponseReader, CloseAfterTheInterimAnswersKeepsTheCutHead) {
  EndlessSource source = Closing("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 O");
  TResponseReader reader(source, 1000);
  EXPECT_THROW(reader.ReadFinalHead(), EIdConnClosedGracefully);
  EXPECT_EQ(reader.Pending(), "HTTP/1.1 200 O");
}

}  // namespace
}  // namespace kld
