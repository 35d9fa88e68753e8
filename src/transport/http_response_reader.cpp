/*
 * Parses HTTP answers from a byte source through one receive buffer: FBuffer holds the received
 * bytes and FPos marks how many have been handed out. ReadHead consumes the status line and header
 * lines. ReadBody then picks chunked coding, Content-Length or read-until-close from that head and
 * appends to the body as bytes arrive. Each path bounds what it holds with kMaxHeadBytes or
 * kMaxBodyBytes. A close before a head or chunked body ends stores the bytes received in FPending
 * before EIdConnClosedGracefully is raised.
 */
#include "transport/http_response_reader.h"

#include <cctype>

#include "base/text_utils.h"
#include "platform/net_errors.h"

namespace kld {

namespace {

constexpr size_t kReceiveSize = 32768;

// The decimal number at the start of text; -1 when there is none or it does
// not fit.
int64_t ParseLength(const std::string& text) {
  const std::string digits = Trim(text);
  // The whole trimmed text must be digits: "12 " gives 12 and "12a" gives -1. At most 18 digits
  // keeps the value below 10^18, inside int64_t.
  if (digits.empty() || digits.size() > 18) return -1;
  int64_t value = 0;
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

int64_t ParseChunkSize(const std::string& line) {
  // Chunk extensions after ';' are ignored, so "1a;x=y" gives 26; at most fifteen hex digits keeps
  // the value within int64_t.
  const std::string hex = Trim(line.substr(0, line.find(';')));
  if (hex.empty() || hex.size() > 15) return -1;
  int64_t value = 0;
  for (const char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
    value = value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
  }
  return value;
}

void CheckBodySize(size_t size) {
  if (size > TResponseReader::kMaxBodyBytes) {
    throw EIdSocketError("The answer is larger than " + std::to_string(TResponseReader::kMaxBodyBytes) + " bytes");
  }
}

}  // namespace

int StatusCodeOf(const std::string& statusLine) {
  const size_t blank = statusLine.find(' ');
  if (blank == std::string::npos) return -1;
  const std::string rest = statusLine.substr(blank + 1);
  if (rest.size() < 3) return -1;
  int code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return -1;
    code = code * 10 + (rest[i] - '0');
  }
  // The code must be exactly three digits followed by a blank or the end: "HTTP/1.1 200 OK" and
  // "HTTP/1.1 200" give 200, while "HTTP/1.1 2000" gives -1.
  return rest.size() == 3 || rest[3] == ' ' ? code : -1;
}

std::string THttpResponseHead::Value(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (SameText(n, name)) return v;
  }
  return "";
}

bool THttpResponseHead::Has(const std::string& name) const {
  for (const auto& header : headers) {
    if (SameText(header.first, name)) return true;
  }
  return false;
}

std::vector<std::string> THttpResponseHead::Values(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers) {
    if (SameText(n, name)) values.push_back(v);
  }
  return values;
}

bool THttpResponseHead::IsChunked() const {
  return LowerCaseAscii(Value("Transfer-Encoding")).find("chunked") != std::string::npos;
}

bool THttpResponseHead::IsInterim() const { return code >= 100 && code < 200; }

bool THttpResponseHead::HasNoBody() const { return IsInterim() || code == 204 || code == 304; }

bool TResponseReader::Fill() {
  char chunk[kReceiveSize];
  // Each receive takes at most kReceiveSize bytes; 0 means the peer closed.
  const size_t n = FConnection.Receive(chunk, sizeof chunk, FTimeoutMs);
  FBuffer.append(chunk, n);
  return n > 0;
}

void TResponseReader::RaiseClosed(std::string pending) {
  FPending = std::move(pending);
  throw EIdConnClosedGracefully("Connection Closed Gracefully.");
}

// One line without its CR LF (or bare LF). headStart marks the bytes that
// count as pending when the server closes before the line is complete.
std::string TResponseReader::ReadLine(size_t headStart) {
  for (;;) {
    const size_t lf = FBuffer.find('\n', FPos);
    if (lf != std::string::npos) {
      std::string line = FBuffer.substr(FPos, lf - FPos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      FPos = lf + 1;
      return line;
    }
    // The limit counts everything from headStart, handed out or not, so a head made of many short
    // lines is bounded as a whole, not line by line.
    if (FBuffer.size() - headStart > kMaxHeadBytes) throw EIdSocketError("The answer's header is too large");
    if (!Fill()) RaiseClosed(FBuffer.substr(headStart));
  }
}

THttpResponseHead TResponseReader::ReadHead() {
  // Dropping the bytes already handed out makes offset 0 the start of this head, so the
  // ReadLine(0) calls below measure the limit and the pending bytes over this head alone.
  FBuffer.erase(0, FPos);
  FPos = 0;
  THttpResponseHead head;
  do {
    head.statusLine = ReadLine(0);  // empty lines before the status line are skipped
  } while (head.statusLine.empty());
  head.code = StatusCodeOf(head.statusLine);
  for (;;) {
    const std::string line = ReadLine(0);
    if (line.empty()) break;
    // A line starting with a blank continues the previous header and is joined to it by one blank;
    // lines without a colon are dropped.
    if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
      head.headers.back().second += " " + Trim(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    head.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return head;
}

THttpResponseHead TResponseReader::ReadFinalHead() {
  THttpResponseHead head = ReadHead();
  while (head.IsInterim()) head = ReadHead();
  return head;
}

std::string TResponseReader::ReadBody(const THttpResponseHead& head) {
  std::string body;
  ReadBodyInto(head, body);
  return body;
}

std::string TResponseReader::ReadBodyAsFarAsItComes(const THttpResponseHead& head) {
  std::string body;
  try {
    // Only these four kinds of error are swallowed; any other exception still leaves the call.
    ReadBodyInto(head, body);
  } catch (const EIdConnClosedGracefully&) {
  } catch (const EIdSocketError&) {
  } catch (const EIdReadTimeout&) {
  } catch (const EIdTLSError&) {
  }
  return body;
}

void TResponseReader::ReadBodyInto(const THttpResponseHead& head, std::string& body) {
  if (head.HasNoBody()) return;
  // Chunked coding wins over Content-Length; a missing or unparsable Content-Length falls back to
  // reading until close.
  if (head.IsChunked()) return ReadChunked(body);
  const int64_t length = head.Has("Content-Length") ? ParseLength(head.Value("Content-Length")) : -1;
  return length >= 0 ? ReadCounted(length, body) : ReadUntilClose(body);
}

size_t TResponseReader::TakeBuffered(std::string& body, size_t limit) {
  const size_t take = std::min(limit, FBuffer.size() - FPos);
  body.append(FBuffer, FPos, take);
  FPos += take;
  // Once everything received has been handed out the buffer is emptied, which keeps it from
  // growing while a body is read piece by piece.
  if (FPos == FBuffer.size()) {
    FBuffer.clear();
    FPos = 0;
  }
  CheckBodySize(body.size());
  return take;
}

// Forgets the bytes already handed out once they fill a receive, so a body
// of many small chunks does not keep every byte of its framing; the cost of
// the move is spread over the bytes read since the last one.
void TResponseReader::DropHandedOut() {
  if (FPos < kReceiveSize) return;
  FBuffer.erase(0, FPos);
  FPos = 0;
}

void TResponseReader::ReportWork(const std::string& body) {
  if (OnWork) OnWork(static_cast<int64_t>(body.size()));
}

void TResponseReader::ReadCounted(int64_t length, std::string& body) {
  // A declared length over the limit is refused before any body byte is read.
  CheckBodySize(static_cast<size_t>(length));
  const size_t wanted = static_cast<size_t>(length);
  for (;;) {
    if (TakeBuffered(body, wanted - body.size()) > 0) ReportWork(body);
    // A close before all wanted bytes have arrived ends the body short instead of raising.
    if (body.size() == wanted || !Fill()) return;
  }
}

void TResponseReader::ReadUntilClose(std::string& body) {
  for (;;) {
    if (TakeBuffered(body, std::string::npos) > 0) ReportWork(body);
    if (!Fill()) return;
  }
}

void TResponseReader::ReadChunked(std::string& body) {
  if (OnStatus) OnStatus("Chunk Started");
  for (;;) {
    DropHandedOut();
    const size_t lineStart = FPos;
    std::string sizeLine;
    try {
      sizeLine = ReadLine(lineStart);
    } catch (const EIdConnClosedGracefully&) {
      // Here the pending bytes are the body so far, not the cut-off size line.
      RaiseClosed(body);
    }
    const int64_t size = ParseChunkSize(sizeLine);
    if (size < 0) throw EIdSocketError("Invalid chunk size in the answer: " + sizeLine);
    if (size == 0) break;
    // The limit is checked against the size the chunk announces, before its bytes are read.
    CheckBodySize(body.size() + static_cast<size_t>(size));
    const size_t end = body.size() + static_cast<size_t>(size);
    while (body.size() < end) {
      if (TakeBuffered(body, end - body.size()) > 0) ReportWork(body);
      if (body.size() < end && !Fill()) RaiseClosed(body);
    }
    try {
      ReadLine(FPos);  // the CR LF after the chunk's data
    } catch (const EIdConnClosedGracefully&) {
      RaiseClosed(body);
    }
  }
  // The trailer lines up to the empty line count together against the
  // head's limit, so an endless trailer is refused like endless headers.
  DropHandedOut();
  const size_t trailerStart = FPos;
  try {
    // The trailer's header lines are read and discarded.
    while (!ReadLine(trailerStart).empty()) {
    }
  } catch (const EIdConnClosedGracefully&) {
    FPending.clear();  // a missing end of the trailer loses nothing
  }
}

}  // namespace kld
