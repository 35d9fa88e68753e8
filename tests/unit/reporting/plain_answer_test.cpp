// The answer reading of the plain exchange: the transport's reader over a
// source that hands out the bytes in pieces of a given size and then either
// closes or stays silent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/net_errors.h"
#include "reporting/plain_http.h"

namespace kld {
namespace {

class PieceSource : public THttpByteSource {
 public:
  enum class End { Close, Silence };
  PieceSource(std::string bytes, size_t piece, End end) : FBytes(std::move(bytes)), FPiece(piece), FEnd(end) {}

  size_t Receive(void* buffer, size_t size, int /*timeoutMs*/) override {
    if (FPos == FBytes.size()) {
      if (FEnd == End::Silence) throw EIdReadTimeout("Read timed out.");
      return 0;
    }
    const size_t n = std::min({size, FPiece, FBytes.size() - FPos});
    std::memcpy(buffer, FBytes.data() + FPos, n);
    FPos += n;
    return n;
  }

 private:
  std::string FBytes;
  size_t FPiece;
  End FEnd;
  size_t FPos = 0;
};

// The answer read from the bytes; nullopt when the source's end (the close,
// or the silence) came before the answer was whole.
std::optional<TPlainAnswer> Read(const std::string& bytes, size_t piece, PieceSource::End end) {
  PieceSource source(bytes, piece, end);
  try {
    return ReadPlainAnswer(source, 1000);
  } catch (const EIdConnClosedGracefully&) {
    EXPECT_EQ(PieceSource::End::Close, end);
  } catch (const EIdReadTimeout&) {
    EXPECT_EQ(PieceSource::End::Silence, end);
  }
  return std::nullopt;
}

struct AnswerCase {
  const char* what;
  std::string bytes;
  bool wholeBeforeClose;  // complete without the server closing
  bool wholeAtClose;      // complete once the server closed after the bytes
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

// Hands out the bytes in pieces of the given size; once with a server that
// then stays silent (the answer must be whole without the close), once with
// one that then closes.
void Check(const AnswerCase& c, size_t piece) {
  SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
  const std::optional<TPlainAnswer> beforeClose = Read(c.bytes, piece, PieceSource::End::Silence);
  EXPECT_EQ(c.wholeBeforeClose, beforeClose.has_value());
  const std::optional<TPlainAnswer> atClose = Read(c.bytes, piece, PieceSource::End::Close);
  EXPECT_EQ(c.wholeAtClose, atClose.has_value());
  if (c.code >= 0 && atClose) {
    EXPECT_EQ(c.code, atClose->Head.code);
    EXPECT_EQ(c.body, atClose->Body);
  }
}

TEST(ReadPlainAnswer, TellsWhenTheAnswerIsWholeHoweverTheBytesArrive) {
  for (const AnswerCase& c : kCases) {
    Check(c, c.bytes.size() + 1);
    Check(c, 1);
    Check(c, 3);
  }
}

TEST(ReadPlainAnswer, KeepsTheHeadersInOrder) {
  const std::string bytes = "HTTP/1.1 200 OK\r\nX-One: a\r\nx-two:  b \r\nContent-Length: 0\r\n\r\n";
  const std::optional<TPlainAnswer> answer = Read(bytes, bytes.size(), PieceSource::End::Silence);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ("HTTP/1.1 200 OK", answer->Head.statusLine);
  const THeaderList expected = {{"X-One", "a"}, {"x-two", "b"}, {"Content-Length", "0"}};
  EXPECT_EQ(expected, answer->Head.headers);
}

TEST(ReadPlainAnswer, RefusesMalformedAndOversizedAnswers) {
  const std::string cases[] = {
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(TResponseReader::kMaxBodyBytes + 1) + "\r\n\r\n",
      "HTTP/1.1 200 OK\r\nX-Long: " + std::string(TResponseReader::kMaxHeadBytes + 1, 'a'),
  };
  for (const std::string& bytes : cases) {
    PieceSource source(bytes, bytes.size(), PieceSource::End::Silence);
    EXPECT_THROW(ReadPlainAnswer(source, 1000), EIdSocketError) << bytes.substr(0, 60);
  }
}

}  // namespace
}  // namespace kld
