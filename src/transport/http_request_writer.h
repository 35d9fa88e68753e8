#pragma once
// The text of request heads, and a buffered writer that sends a request
// and reports the running byte count of its body.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "transport/http_connection.h"

namespace kld {

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// Header lines longer than this are folded.
constexpr size_t kHeaderFoldLength = 1024;

// "Name: value", folded onto continuation lines (each starting with a blank)
// when longer than kHeaderFoldLength: breaks go before a blank or after a
// comma inside the value; a value without such places stays on one line.
std::string FoldHeaderLine(const std::string& line);

// The request line, the header lines in the given order (those with an empty
// value left out), and the empty line that ends the head; CR LF after each.
std::string FormatRequestHead(const std::string& requestLine, const THeaderList& headers);

// Sends a request in writes of up to kSendBufferSize bytes. The body bytes
// sent so far are reported to onWork in steps of kWorkStepSize request bytes
// (the steps of a 32 KiB send buffer), for each step that held body bytes,
// once the step has been sent.
class TRequestSender {
 public:
  static constexpr size_t kSendBufferSize = 65536;
  static constexpr size_t kWorkStepSize = 32768;

  TRequestSender(THttpConnection& connection, int timeoutMs, std::function<void(int64_t)> onWork)
      : FConnection(connection), FTimeoutMs(timeoutMs), FOnWork(std::move(onWork)) {}

  void AddHead(const std::string& head) { Add(head.data(), head.size(), false); }
  void AddBody(const char* data, size_t size) { Add(data, size, true); }
  void Flush();

 private:
  void Add(const char* data, size_t size, bool body);
  void ReportWork();

  THttpConnection& FConnection;
  int FTimeoutMs;
  std::function<void(int64_t)> FOnWork;
  std::string FBuffer;
  // Body bytes waiting in each step of FBuffer.
  std::array<int64_t, kSendBufferSize / kWorkStepSize> FStepBody{};
  int64_t FBodySent = 0;
};

}  // namespace kld
