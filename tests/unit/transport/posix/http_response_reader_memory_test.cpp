// The answer reader against answers that never end: it stops at its limits,
// and what it holds meanwhile stays small whatever a server sends.

#include "transport/http_response_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/net_errors.h"
#include "transport/endless_source.h"
#include "transport/posix/peak_resident.h"

namespace kld {
namespace {

using test::EndlessSource;

// A sanitizer's shadow memory and its held-back freed blocks grow the peak
// by more than the reader ever holds, so the bound is checked in the plain
// build; the amount read is checked in every build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif


std::string Repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Every endless answer ends in an EIdSocketError with its text, after the
// reader took little more than its limit, and the process's peak resident
// size grew by far less than the limits of a faulty server's making would
// allow: an answer of the service is a few lines.
TEST(ResponseReaderLimits, EndlessAnswersEndAtTheLimitsWithMemoryBounded) {
  const struct {
    const char* name;
    std::string head, piece, message;
    bool body;
  } cases[] = {
      {"header lines", "HTTP/1.1 200 OK\r\n", Repeated("X-Filler: ffffffffffffffffffffffffffffff\r\n", 256),
       "The answer's header is too large", false},
      {"one header line", "HTTP/1.1 200 OK\r\nX-Endless: ", std::string(16384, 'e'),
       "The answer's header is too large", false},
      {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       "4000\r\n" + std::string(16384, 'c') + "\r\n",
       "The answer is larger than " + std::to_string(TResponseReader::kMaxBodyBytes) + " bytes", true},
      {"body until close", "HTTP/1.1 200 OK\r\n\r\n", std::string(16384, 'b'),
       "The answer is larger than " + std::to_string(TResponseReader::kMaxBodyBytes) + " bytes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndlessSource source(c.head, c.piece);
    TResponseReader reader(source, 1000);
    test::ResetPeakResident();
    const int64_t before = test::PeakResidentKiB();
    ASSERT_GT(before, 0);
    try {
      const THttpResponseHead head = reader.ReadHead();
      ASSERT_TRUE(c.body) << "the endless head was read";
      reader.ReadBody(head);
      ADD_FAILURE() << "the endless body was read";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    const size_t limit = c.body ? TResponseReader::kMaxBodyBytes : TResponseReader::kMaxHeadBytes;
    EXPECT_LE(source.Sent(), limit + 2 * c.piece.size() + 65536);
    const int64_t grown = test::PeakResidentKiB() - before;
    if (!kSanitizedBuild) {
      EXPECT_LT(grown, 16 * 1024) << "peak resident size grew by " << grown << " KiB";
    }
  }
}

}  // namespace
}  // namespace kld
