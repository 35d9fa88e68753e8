/*
 * Feeds THttpAnswer byte strings in pieces of different sizes. Add reports when the answer is
 * whole, and Closed says whether it is whole once the server has closed. Each case is fed in one
 * piece, byte by byte and in threes, so that splits land inside status lines, headers, CRLFs and
 * chunk sizes. The other tests check that headers are kept in order with their values trimmed, and
 * that malformed or oversized input raises EIdSocketError.
 */
#include "reporting/http_answer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/net_errors.h"

namespace kld {
namespace {

struct AnswerCase {
  const char* what;
  std::string bytes;
  bool wholeBeforeClose;  // complete without the server closing
  bool wholeAtClose;      // complete once the server closed after the bytes
  // A code of -1 means neither the head nor the body is checked, as when no status line was ever
  // complete.
  int code;
  std::string body;
};

const AnswerCase kCases[] = {
    {"a counted body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, true, 200, "hello"},
    {"bytes beyond the count are not body", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", true,
     true, 200, "ok"},
    {"an empty counted body", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", true, true, 404, ""},
    {"a chunked body with an extension and a trailer",
     "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n"
     "4;x=1\r\noops\r\n3\r\n!!!\r\n0\r\nX-Trailer: 1\r\n\r\n",
     true, true, 500, "oops!!!"},
    {"a body until the close", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nversion=1\r\n", false,
     true, 200, "version=1\r\n"},
    {"no body after 204", "HTTP/1.1 204 No Content\r\n\r\n", true, true, 204, ""},
    {"an interim answer is skipped",
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, true, 200, "ok"},
    {"bare line feeds and empty lines before the status",
     "\r\n\nHTTP/1.0 200 OK\nContent-Length: 2\n\nok", true, true, 200, "ok"},
    {"a folded header line", "HTTP/1.1 200 OK\r\nContent-Type: text/plain;\r\n charset=x\r\nContent-Length: 1\r\n\r\nx",
     true, true, 200, "x"},
    {"a head cut off", "HTTP/1.0 200 OK\r\nContent-", false, false, -1, ""},
    {"a counted body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, true, 200, "abc"},
    {"a chunked body cut before its last chunk",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n", false, false, 200, "abcd"},
    {"a chunked body without the end of its trailer",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n", false, true, 200, "ab"},
    {"nothing at all", "", false, false, -1, ""},
};

// Feeds the bytes in pieces of the given size, then closes.
void Check(const AnswerCase& c, size_t piece) {
  SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
  THttpAnswer answer;
  bool whole = false;
  // Feeding stops at the first true, so bytes after a complete answer are not handed over when
  // pieces are small; Closed is called once all feeding is done.
  for (size_t pos = 0; pos < c.bytes.size() && !whole; pos += piece) {
    whole = answer.Add(c.bytes.data() + pos, std::min(piece, c.bytes.size() - pos));
  }
  EXPECT_EQ(c.wholeBeforeClose, whole);
  EXPECT_EQ(c.wholeAtClose, answer.Closed());
  if (c.code >= 0) {
    EXPECT_EQ(c.code, answer.Head().code);
    EXPECT_EQ(c.body, answer.Body());
  }
}

TEST(HttpAnswer, TellsWhenTheAnswerIsWholeHoweverTheBytesArrive) {
  for (const AnswerCase& c : kCases) {
    // A piece one byte longer than the input feeds everything in a single Add.
    Check(c, c.bytes.size() + 1);
    Check(c, 1);
    Check(c, 3);
  }
}

TEST(HttpAnswer, KeepsTheHeadersInOrder) {
  THttpAnswer answer;
  const std::string bytes = "HTTP/1.1 200 OK\r\nX-One: a\r\nx-two:  b \r\nContent-Length: 0\r\n\r\n";
  ASSERT_TRUE(answer.Add(bytes.data(), bytes.size()));
  EXPECT_EQ("HTTP/1.1 200 OK", answer.Head().statusLine);
  // Header names keep their case, and values lose the spaces around them: "  b " becomes "b".
  const THeaderList expected = {{"X-One", "a"}, {"x-two", "b"}, {"Content-Length", "0"}};
  EXPECT_EQ(expected, answer.Head().headers);
}

TEST(HttpAnswer, RefusesMalformedAndOversizedAnswers) {
  // A chunk size that is not hex, a Content-Length one over the body limit, and a head one over
  // the head limit that never ends.
  const std::string cases[] = {
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(TResponseReader::kMaxBodyBytes + 1) + "\r\n\r\n",
      "HTTP/1.1 200 OK\r\nX-Long: " + std::string(TResponseReader::kMaxHeadBytes + 1, 'a'),
  };
  for (const std::string& bytes : cases) {
    THttpAnswer answer;
    EXPECT_THROW(answer.Add(bytes.data(), bytes.size()), EIdSocketError) << bytes.substr(0, 60);
  }
}

}  // namespace
}  // namespace kld
