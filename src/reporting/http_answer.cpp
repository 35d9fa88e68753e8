/*
 * Parses an HTTP answer incrementally: Add appends the received bytes, and Advance moves a stage
 * machine from the head to a body that is counted, chunked or read until close, and then to Done.
 * FPos marks the parsed bytes within one Advance; they are erased at its end. Closed reports that
 * the connection has closed, which ends a counted or until-close body and a chunked body whose
 * last chunk has arrived. A head or line over kMaxHeadBytes, a body over kMaxBodyBytes or a bad
 * chunk size raises EIdSocketError.
 */
#include "reporting/http_answer.h"

#include <cctype>

#include "base/text_utils.h"
#include "platform/net_errors.h"

namespace kld {

namespace {

// The decimal number of a Content-Length value; -1 when it is not one.
int64_t ParseLength(const std::string& text) {
  const std::string digits = Trim(text);
  // At most 18 digits keep value * 10 within int64_t. " 42 " gives 42, while "4a" and "" give -1.
  if (digits.empty() || digits.size() > 18) return -1;
  int64_t value = 0;
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The hexadecimal size of a chunk-size line (extensions after ";" ignored).
int64_t ParseChunkSize(const std::string& line) {
  // For example, "1A;x=1" gives "1A", which is 26. At most 15 digits keep the value below 16^15.
  const std::string hex = Trim(line.substr(0, line.find(';')));
  if (hex.empty() || hex.size() > 15) return -1;
  int64_t value = 0;
  for (const char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
    // tolower maps both 'A'-'F' and 'a'-'f' to 10-15.
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    value = value * 16 + digit;
  }
  return value;
}

void CheckBodySize(uint64_t size) {
  // Callers check the size before they append, so FBody never grows past the limit.
  if (size > TResponseReader::kMaxBodyBytes) {
    throw EIdSocketError("The answer is larger than " +
                         std::to_string(TResponseReader::kMaxBodyBytes) + " bytes");
  }
}

bool HasNoBody(int code) { return (code >= 100 && code < 200) || code == 204 || code == 304; }

}  // namespace

bool THttpAnswer::Add(const char* data, size_t size) {
  FBuffer.append(data, size);
  Advance();
  return Complete();
}

bool THttpAnswer::Closed() {
  // On close, a counted body ends with whatever has arrived.
  if (FStage == Stage::Counted || FStage == Stage::UntilClose) FStage = Stage::Done;
  // The zero-size chunk is enough on close; the trailer's closing empty line need not have come.
  if (FStage == Stage::Chunked && FLastChunkSeen) FStage = Stage::Done;
  return Complete();
}

void THttpAnswer::Advance() {
  // Loops while a stage made progress, so one Add can take several interim heads, the final head
  // and the body.
  bool moved = true;
  while (moved) {
    switch (FStage) {
      case Stage::Head: moved = ParseHead(); break;
      case Stage::Counted: moved = AdvanceCounted(); break;
      case Stage::Chunked: moved = AdvanceChunked(); break;
      // Progress stops here, because only Closed ends this body.
      case Stage::UntilClose: TakeBody(FBuffer.size() - FPos); moved = false; break;
      case Stage::Done: moved = false; break;
    }
  }
  // Bytes consumed by any stage are dropped only here, after the loop.
  FBuffer.erase(0, FPos);
  FPos = 0;
}

// One line without its CR LF (or bare LF); nullopt, with nothing consumed,
// while its end has not arrived.
std::optional<std::string> THttpAnswer::NextLine(size_t lineLimit) {
  const size_t lf = FBuffer.find('\n', FPos);
  if (lf == std::string::npos) {
    // Only an unterminated remainder longer than the limit raises; a shorter one waits for more
    // bytes.
    if (FBuffer.size() - FPos > lineLimit) throw EIdSocketError("The answer's header is too large");
    return std::nullopt;
  }
  std::string line = FBuffer.substr(FPos, lf - FPos);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  FPos = lf + 1;
  return line;
}

// Reads the whole head or, while it is incomplete, consumes nothing.
bool THttpAnswer::ParseHead() {
  // Kept so that an incomplete head rewinds and is parsed again, from its start, on a later Add.
  const size_t start = FPos;
  THttpResponseHead head;
  std::optional<std::string> line;
  do {  // empty lines before the status line are skipped
    line = NextLine(TResponseReader::kMaxHeadBytes);
  } while (line && line->empty());
  if (line) head.statusLine = *line;
  // Ends on the empty line closing the head, or on nullopt when it has not arrived. A line
  // starting with a space or tab is added to the previous value after one space; a line without a
  // colon is ignored.
  while (line && (line = NextLine(TResponseReader::kMaxHeadBytes)) && !line->empty()) {
    if ((line->front() == ' ' || line->front() == '\t') && !head.headers.empty()) {
      head.headers.back().second += " " + Trim(*line);
    } else if (const size_t colon = line->find(':'); colon != std::string::npos) {
      head.headers.emplace_back(Trim(line->substr(0, colon)), Trim(line->substr(colon + 1)));
    }
  }
  if (!line) {
    if (FPos - start > TResponseReader::kMaxHeadBytes) throw EIdSocketError("The answer's header is too large");
    FPos = start;
    return false;
  }
  head.code = StatusCodeOf(head.statusLine);
  FHead = std::move(head);
  StartBody();
  return true;
}

void THttpAnswer::StartBody() {
  // The stage stays Head, so Advance's loop parses the following head at once.
  if (FHead.code >= 100 && FHead.code < 200) return;  // an interim answer: the next head follows
  if (HasNoBody(FHead.code)) {
    FStage = Stage::Done;
  } else if (FHead.IsChunked()) {
    FStage = Stage::Chunked;
  } else {
    // A missing or unparsable Content-Length gives -1, so the body is read until close.
    FRemaining = FHead.Has("Content-Length") ? ParseLength(FHead.Value("Content-Length")) : -1;
    if (FRemaining >= 0) CheckBodySize(static_cast<uint64_t>(FRemaining));
    FStage = FRemaining >= 0 ? Stage::Counted : Stage::UntilClose;
  }
}

void THttpAnswer::TakeBody(size_t limit) {
  // limit may be larger than the bytes at hand; only those are taken.
  const size_t take = std::min(limit, FBuffer.size() - FPos);
  CheckBodySize(FBody.size() + take);
  FBody.append(FBuffer, FPos, take);
  FPos += take;
}

bool THttpAnswer::AdvanceCounted() {
  const size_t before = FBody.size();
  TakeBody(static_cast<size_t>(FRemaining));
  FRemaining -= static_cast<int64_t>(FBody.size() - before);
  // More bytes are needed; Advance stops until the next Add.
  if (FRemaining > 0) return false;
  FStage = Stage::Done;
  return true;
}

bool THttpAnswer::AdvanceChunked() {
  while (StepChunk()) {
    if (FStage == Stage::Done) return true;
  }
  return false;
}

// One step through the chunked body; false while more bytes are needed.
bool THttpAnswer::StepChunk() {
  if (FChunkStage == ChunkStage::Data) {
    const size_t before = FBody.size();
    TakeBody(static_cast<size_t>(FRemaining));
    FRemaining -= static_cast<int64_t>(FBody.size() - before);
    // Like a counted body, the chunk's data may arrive over several Adds.
    if (FRemaining > 0) return false;
    FChunkStage = ChunkStage::DataEnd;
    return true;
  }
  const std::optional<std::string> line = NextLine(TResponseReader::kMaxHeadBytes);
  if (!line) return false;
  // This is the CR LF after the chunk's data; its content is not checked.
  if (FChunkStage == ChunkStage::DataEnd) {
    FChunkStage = ChunkStage::SizeLine;
  } else if (FChunkStage == ChunkStage::Trailer) {
    // Trailer lines are discarded; the empty line ends the answer.
    if (line->empty()) FStage = Stage::Done;
  } else {
    // For example, "1a" gives 26 bytes of data, and "0" ends the data and starts the trailer.
    FRemaining = ParseChunkSize(*line);
    if (FRemaining < 0) throw EIdSocketError("Invalid chunk size in the answer: " + *line);
    CheckBodySize(FBody.size() + static_cast<uint64_t>(FRemaining));
    FLastChunkSeen = FRemaining == 0;
    FChunkStage = FLastChunkSeen ? ChunkStage::Trailer : ChunkStage::Data;
  }
  return true;
}

}  // namespace kld
