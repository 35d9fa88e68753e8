/*
 * Builds request heads as text and folds overlong header lines. TRequestSender batches head and
 * body bytes into sends of up to 64 KiB and counts the body bytes in each 32 KiB step, so progress
 * is reported only for bytes actually sent.
 */
#include "transport/http_request_writer.h"

#include <algorithm>

namespace kld {

namespace {

const char kCrLf[] = "\r\n";

// The last place at or before kHeaderFoldLength where line may be broken:
// before a blank or after a comma, never inside "Name: ". 0 when none.
size_t FoldPoint(const std::string& line, size_t valueStart) {
  // The scan starts at kHeaderFoldLength at most and stops above valueStart, so the name and its
  // ": " are not split; a 1500-byte value whose only blank is at 900 breaks there.
  for (size_t p = std::min(kHeaderFoldLength, line.size() - 1); p > valueStart; --p) {
    if (line[p] == ' ' || line[p] == '\t' || line[p - 1] == ',') return p;
  }
  return 0;
}

}  // namespace

std::string FoldHeaderLine(const std::string& line) {
  const size_t colon = line.find(':');
  size_t valueStart = colon == std::string::npos ? 0 : colon + 2;
  std::string rest = line;
  std::string folded;
  while (rest.size() > kHeaderFoldLength) {
    const size_t p = FoldPoint(rest, valueStart);
    if (p == 0) break;
    folded += rest.substr(0, p) + kCrLf;
    const bool blankFirst = rest[p] == ' ' || rest[p] == '\t';
    // A break before a blank keeps that blank as the continuation's first byte; a break after a
    // comma inserts one, so every continuation line starts with a blank.
    rest = (blankFirst ? "" : " ") + rest.substr(p);
    valueStart = 1;
  }
  return folded + rest;
}

std::string FormatRequestHead(const std::string& requestLine, const THeaderList& headers) {
  std::string head = requestLine + kCrLf;
  for (const auto& [name, value] : headers) {
    if (!value.empty()) head += FoldHeaderLine(name + ": " + value) + kCrLf;
  }
  return head + kCrLf;
}

void TRequestSender::Add(const char* data, size_t size, bool body) {
  while (size > 0) {
    // With 1000 head bytes buffered, adding 40000 body bytes puts 31768 in step 0 and 8232 in step
    // 1; after Flush, onWork gets 31768, then 40000.
    const size_t step = FBuffer.size() / kWorkStepSize;
    const size_t room = kWorkStepSize - FBuffer.size() % kWorkStepSize;
    const size_t take = size < room ? size : room;
    FBuffer.append(data, take);
    if (body) FStepBody[step] += static_cast<int64_t>(take);
    data += take;
    size -= take;
    if (FBuffer.size() == kSendBufferSize) Flush();
  }
}

void TRequestSender::Flush() {
  if (FBuffer.empty()) return;
  FConnection.Send(FBuffer.data(), FBuffer.size(), FTimeoutMs);
  FBuffer.clear();
  ReportWork();
}

void TRequestSender::ReportWork() {
  for (int64_t& body : FStepBody) {
    if (body == 0) continue;
    FBodySent += body;
    body = 0;
    if (FOnWork) FOnWork(FBodySent);
  }
}

}  // namespace kld
