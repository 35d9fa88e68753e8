#include "transport/http_request_writer.h"

#include <gtest/gtest.h>

#include "base/text_utils.h"

namespace kld {
namespace {

TEST(HttpRequestWriterTest, HeadLeavesOutEmptyValues) {
  EXPECT_EQ(FormatRequestHead("POST /x HTTP/1.0", {{"A", "1"}, {"B", ""}, {"C", "3"}}),
            "POST /x HTTP/1.0\r\nA: 1\r\nC: 3\r\n\r\n");
}

TEST(HttpRequestWriterTest, ShortLinesStayWhole) {
  const std::string line = "Cookie: " + std::string(1016, 'a');  // 1024 characters
  EXPECT_EQ(FoldHeaderLine(line), line);
}

TEST(HttpRequestWriterTest, LongLinesAreFoldedAtBlanksAndCommas) {
  std::string cookies;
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
  const std::string line = "X-Token: " + std::string(2000, 'Q');
  EXPECT_TRUE(FoldHeaderLine(line) == line);
}

}  // namespace
}  // namespace kld
