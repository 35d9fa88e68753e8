/*
 * Tests the request writer in three ways. FormatRequestHead must drop empty header values.
 * FoldHeaderLine must break long lines only at blanks and commas. TRequestSender must send head
 * and body over a real socket to a loopback server while reporting body progress through a
 * callback.
 */
#include "transport/http_request_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/text_utils.h"
#include "platform/socket.h"
#include "support/loopback_server.h"

namespace kld {
namespace {

TEST(HttpRequestWriterTest, HeadLeavesOutEmptyValues) {
  // The empty value of B drops the whole line, rather than sending "B: ".
  EXPECT_EQ(FormatRequestHead("POST /x HTTP/1.0", {{"A", "1"}, {"B", ""}, {"C", "3"}}),
            "POST /x HTTP/1.0\r\nA: 1\r\nC: 3\r\n\r\n");
}

TEST(HttpRequestWriterTest, ShortLinesStayWhole) {
  // 8 + 1016 = 1024 characters, which must come back unfolded.
  const std::string line = "Cookie: " + std::string(1016, 'a');  // 1024 characters
  EXPECT_EQ(FoldHeaderLine(line), line);
}

TEST(HttpRequestWriterTest, LongLinesAreFoldedAtBlanksAndCommas) {
  std::string cookies;
  // Builds "c0=vvv…; c1=vvv…" past 3000 characters, so the blanks after the semicolons are break
  // points. The list is 30-character items joined by bare commas past 1500 characters, so there
  // only commas can be break points.
  for (int i = 0; cookies.size() < 3000; ++i) cookies += (i ? "; c" : "c") + std::to_string(i) + "=" + std::string(40, 'v');
  std::string list;
  for (int i = 0; list.size() < 1500; ++i) list += (i ? "," : "") + std::string(30, 'x');
  for (const std::string& line : {"Cookie: " + cookies, "X-List: " + list}) {
    const std::string folded = FoldHeaderLine(line);
    const auto pieces = SplitLines(folded);
    ASSERT_GT(pieces.size(), 1u) << line.substr(0, 10);
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_LE(pieces[i].size(), kHeaderFoldLength);
      // joined.size() is the position in the original line at which this piece continues, so
      // line[joined.size()] tells whether the break was made at a blank.
      if (i > 0) {
        EXPECT_EQ(pieces[i][0], ' ');
        // a blank that was the break point is kept as the continuation's marker
        joined += line[joined.size()] == ' ' ? pieces[i] : pieces[i].substr(1);
      } else {
        joined = pieces[i];
      }
    }
    EXPECT_EQ(joined, line);
  }
}

TEST(HttpRequestWriterTest, ValueWithoutBreakPlacesStaysOnOneLine) {
  // 2000 Qs offer no blank or comma, so the line comes back unchanged even though it is longer
  // than the fold length.
  const std::string line = "X-Token: " + std::string(2000, 'Q');
  EXPECT_TRUE(FoldHeaderLine(line) == line);
}

// A body added in odd pieces arrives whole, and the running body count is
// reported after each 32 KiB step of the request that held body bytes (the
// head fills part of the first one) and after the last piece.
TEST(HttpRequestWriterTest, SenderDeliversTheRequestAndCountsTheBodyIn32KiBSteps) {
  test::LoopbackServer server;
  const int64_t bodySize = 200000;
  const std::string head = "POST /x HTTP/1.0\r\nContent-Length: " + std::to_string(bodySize) + "\r\n\r\n";
  std::string body;
  // The letters cycle through 23 values, so a piece that is misplaced or repeated would change the
  // body.
  for (int64_t i = 0; i < bodySize; ++i) body += static_cast<char>('a' + i % 23);

  const platform::SocketAddress address = platform::ResolveHost("127.0.0.1", server.Port()).front();
  THttpConnection connection(platform::Socket::Connect(address, 5000));
  std::vector<int64_t> reports;
  TRequestSender sender(connection, 5000, [&reports](int64_t total) { reports.push_back(total); });
  sender.AddHead(head);
  // 7001-byte pieces (28 whole ones plus 3972 bytes) do not line up with the steps, so the reports
  // must follow the running total rather than piece edges.
  for (size_t at = 0; at < body.size(); at += 7001) sender.AddBody(body.data() + at, std::min<size_t>(7001, body.size() - at));
  sender.Flush();
  char answer[256];
  // Reads until the server ends the connection, then checks the request it recorded.
  while (connection.Receive(answer, sizeof answer, 5000) > 0) {
  }

  std::vector<int64_t> expected;
  const int64_t step = static_cast<int64_t>(TRequestSender::kWorkStepSize);
  const int64_t headSize = static_cast<int64_t>(head.size());
  // The head here is 44 bytes, so with 32768-byte steps the reports are 32724, 65492, 98260,
  // 131028, 163796 and 196564. The next step, 229332, is not below 200000, so the loop stops and
  // the final 200000 follows.
  for (int64_t end = step; end - headSize < bodySize; end += step) expected.push_back(end - headSize);
  expected.push_back(bodySize);
  EXPECT_EQ(reports, expected);
  EXPECT_EQ(server.LastRequest().head + server.LastRequest().body, head + body);
}

}  // namespace
}  // namespace kld
