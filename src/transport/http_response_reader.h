#pragma once
// Reads HTTP answers from a connection (or any byte source): the status
// line and header lines, then the body by Content-Length, chunked coding or
// until the server closes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "transport/http_byte_source.h"
#include "transport/http_connection.h"
#include "transport/http_request_writer.h"

namespace kld {

struct THttpResponseHead {
  std::string statusLine;  // as received, without its line end
  int code = -1;           // -1 when the status line carries no number
  THeaderList headers;     // in the order received, continuation lines joined

  // The first value of the header (name compared without regard to case),
  // "" when absent.
  std::string Value(const std::string& name) const;
  bool Has(const std::string& name) const;
  std::vector<std::string> Values(const std::string& name) const;
  bool IsChunked() const;
  // An interim (1xx) answer: the final one follows on the same connection.
  bool IsInterim() const;
  // Answers that never carry a body, whatever their headers say: 1xx, 204
  // and 304.
  bool HasNoBody() const;
};

class TResponseReader {
 public:
  // Answers larger than these are refused, so a faulty server cannot make
  // the service hold unbounded memory. Every answer the service reads is a
  // few lines; a body is held, grown and copied while it is read, so its
  // limit costs a few times its size at the peak.
  static constexpr size_t kMaxHeadBytes = 1 << 20;
  static constexpr size_t kMaxBodyBytes = 1 << 20;

  // Every wait for data may last up to timeoutMs.
  TResponseReader(THttpByteSource& connection, int timeoutMs)
      : FConnection(connection), FTimeoutMs(timeoutMs) {}

  // Running totals of the body bytes read, and status texts ("Chunk Started").
  std::function<void(int64_t)> OnWork;
  std::function<void(const std::string&)> OnStatus;

  // Reads one status line and its header lines. Raises
  // EIdConnClosedGracefully when the server closes before the empty line
  // that ends them; Pending() then holds the bytes received of this head.
  THttpResponseHead ReadHead();
  // Reads heads until one is not an interim answer, and returns that one.
  // Raises like ReadHead; Pending() then holds the bytes of the head that
  // was cut off.
  THttpResponseHead ReadFinalHead();
  // Reads the body that belongs to head: none when it HasNoBody; chunked
  // coding; Content-Length bytes (a close before the end just ends it); or
  // everything until the server closes. Raises EIdConnClosedGracefully when
  // a chunked body is cut off; Pending() then holds the body received so far.
  std::string ReadBody(const THttpResponseHead& head);
  // Reads the body like ReadBody, for an answer whose status already tells
  // the outcome (a refusal, a redirection): when the connection fails, times
  // out or closes before the body is complete (a proxy that resets it after
  // its 407), the body ends with what arrived instead of raising.
  std::string ReadBodyAsFarAsItComes(const THttpResponseHead& head);

  // Bytes received and not handed out, kept when the server closed too early.
  const std::string& Pending() const { return FPending; }
  // Bytes held in the receive buffer, handed out or not. While a body is
  // read it stays within a few receives and one line, however the server
  // cuts its chunks.
  size_t Buffered() const { return FBuffer.size(); }

 private:
  bool Fill();  // false when the server closed
  std::string ReadLine(size_t headStart);
  // The body readers add what they read to body as it comes.
  void ReadBodyInto(const THttpResponseHead& head, std::string& body);
  void ReadChunked(std::string& body);
  void ReadCounted(int64_t length, std::string& body);
  void ReadUntilClose(std::string& body);
  size_t TakeBuffered(std::string& body, size_t limit);
  void DropHandedOut();
  void ReportWork(const std::string& body);
  [[noreturn]] void RaiseClosed(std::string pending);

  THttpByteSource& FConnection;
  int FTimeoutMs;
  std::string FBuffer;
  size_t FPos = 0;
  std::string FPending;
};

// Parses "HTTP/1.1 200 OK" into its number; -1 when there is none.
int StatusCodeOf(const std::string& statusLine);

}  // namespace kld
