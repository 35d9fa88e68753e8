/*
 * One thread serves connections to a loopback port one after another, with a shared queue of
 * exchanges filled by the test and a list of recorded requests read by it, both guarded by FLock.
 * Run waits in short slices so that setting FStop ends it within one slice. Serve first peeks at
 * the front of the queue to learn whether only the head is to be read, then reads and records the
 * request, and only a complete request pops the exchange that decides the reply.
 */
#include "support/loopback_server.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace kld::test {

namespace {

// Sets how long it takes, at most, until a set stop flag is noticed.
constexpr int kSliceMs = 50;

// Waits for the socket to become readable in short slices until it does or
// stop is set.
bool WaitFor(TestSocket socket, const std::atomic<bool>& stop) {
  while (!stop) {
    // Zero is the index of the only socket passed, so it is readable; only a set stop flag ends
    // the wait with false.
    if (WaitForReadable({socket}, kSliceMs) == 0) return true;
  }
  return false;
}

void SendAllBytes(TestSocket socket, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const long n = SendSome(socket, bytes.data() + done, bytes.size() - done);
    // A failed or zero-byte send drops the rest without a word.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// True when text holds lowerCasePrefix at pos, letters compared without
// regard to case.
bool StartsWithIgnoringCase(const std::string& text, size_t pos, const std::string& lowerCasePrefix) {
  if (text.size() - pos < lowerCasePrefix.size()) return false;
  for (size_t i = 0; i < lowerCasePrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != lowerCasePrefix[i]) return false;
  return true;
}

int64_t ContentLengthOf(const std::string& head) {
  size_t pos = 0;
  // Matching only after a CR LF skips the request line; 15 is the length of "content-length:".
  // Without the header the result is 0, so no body is awaited.
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (StartsWithIgnoringCase(head, pos, "content-length:")) {
      return std::atoll(head.c_str() + pos + 15);
    }
  }
  return 0;
}

}  // namespace

// HttpReply("200 OK", "OK") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK".
std::string HttpReply(const std::string& status, const std::string& body, const std::string& extraHeaders) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extraHeaders + "\r\n" + body;
}

int UnusedPort() {
  int port = 0;
  // The socket is closed at once, leaving the port it was bound to free.
  CloseSocket(ListenOnLoopback(port));
  return port;
}

LoopbackServer::LoopbackServer(size_t recordLimit) : FRecordLimit(recordLimit) {
  // The port is known before the thread starts, so Port and Url work as soon as the constructor
  // returns.
  FListen = ListenOnLoopback(FPort);
  FThread = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
  FStop = true;
  // Joining before the listening socket is closed keeps Run from waiting on a closed socket.
  FThread.join();
  CloseSocket(FListen);
}

std::string LoopbackServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

void LoopbackServer::Enqueue(Exchange exchange) {
  std::lock_guard<std::mutex> guard(FLock);
  FQueue.push_back(std::move(exchange));
}

std::vector<RecordedRequest> LoopbackServer::Requests() {
  std::lock_guard<std::mutex> guard(FLock);
  return FRequests;
}

RecordedRequest LoopbackServer::LastRequest() {
  std::lock_guard<std::mutex> guard(FLock);
  return FRequests.empty() ? RecordedRequest{} : FRequests.back();
}

Exchange LoopbackServer::NextExchange() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FQueue.empty()) return {Exchange::Mode::Answer, HttpReply("200 OK", "OK")};
  Exchange next = FQueue.front();
  FQueue.pop_front();
  return next;
}

// Only peeks; the exchange is popped later by NextExchange.
bool LoopbackServer::NextAnswersFromHead() {
  std::lock_guard<std::mutex> guard(FLock);
  return !FQueue.empty() && FQueue.front().mode == Exchange::Mode::AnswerFromHead;
}

void LoopbackServer::Run() {
  while (WaitFor(FListen, FStop)) {
    const TestSocket socket = AcceptConnection(FListen);
    // A failed accept is skipped, and the next client waits until this one has been served.
    if (socket == NoSocket) continue;
    ++FConnections;
    Serve(socket);
    CloseSocket(socket);
  }
}

// Reads the head up to the empty line, then (unless headOnly) Content-Length
// body bytes.
bool LoopbackServer::ReadRequest(TestSocket fd, RecordedRequest& request, bool headOnly) {
  std::string data;
  char buffer[65536];
  size_t headEnd = std::string::npos;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    // A set stop flag counts as the end of data.
    const long n = WaitFor(fd, FStop) ? ReceiveSome(fd, buffer, sizeof buffer) : 0;
    if (n <= 0) {
      request.head = data;  // what came before the client went
      return false;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  // The head keeps its empty line; bytes after it already belong to the body.
  request.head = data.substr(0, headEnd + 4);
  if (headOnly) return true;
  const int64_t length = ContentLengthOf(request.head);
  std::string rest = data.substr(headEnd + 4);
  for (;;) {
    // With Content-Length 10 and 4 body bytes in the first read, bodyLength is 4 and the next 6
    // bytes bring it to 10; with a limit of 3, body keeps only the first 3 bytes.
    request.bodyLength += static_cast<int64_t>(rest.size());
    if (request.body.size() < FRecordLimit) request.body += rest.substr(0, FRecordLimit - request.body.size());
    if (request.bodyLength >= length) return true;
    if (!WaitFor(fd, FStop)) return false;
    const long n = ReceiveSome(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    rest.assign(buffer, static_cast<size_t>(n));
  }
}

void LoopbackServer::WaitForClose(TestSocket fd) {
  char buffer[4096];
  while (WaitFor(fd, FStop)) {
    if (ReceiveSome(fd, buffer, sizeof buffer) <= 0) return;
  }
}

void LoopbackServer::Relay(TestSocket client, TestSocket target) {
  char buffer[65536];
  const std::vector<TestSocket> ends = {client, target};
  for (;;) {
    if (FStop) return;
    const int ready = WaitForReadable(ends, kSliceMs);
    // No end readable within this slice; loop back to check the stop flag.
    if (ready < 0) continue;
    const long n = ReceiveSome(ends[ready], buffer, sizeof buffer);
    if (n <= 0) return;
    // 1 - ready picks the other end, so bytes flow both ways.
    SendAllBytes(ends[1 - ready], std::string(buffer, static_cast<size_t>(n)));
  }
}

void LoopbackServer::Serve(TestSocket fd) {
  RecordedRequest request;
  const bool complete = ReadRequest(fd, request, NextAnswersFromHead());
  // Neither recorded nor given an exchange.
  if (request.head.empty()) return;  // a probe that sent nothing
  {
    std::lock_guard<std::mutex> guard(FLock);
    FRequests.push_back(request);
  }
  // The queued exchange stays for the next connection.
  if (!complete) return;
  const Exchange exchange = NextExchange();
  switch (exchange.mode) {
    case Exchange::Mode::Close:
      return;
    case Exchange::Mode::Silent:
      return WaitForClose(fd);
    case Exchange::Mode::Answer:
      return SendAllBytes(fd, exchange.reply);
    case Exchange::Mode::AnswerKeepOpen:
      SendAllBytes(fd, exchange.reply);
      return WaitForClose(fd);
    case Exchange::Mode::AnswerFromHead:
      SendAllBytes(fd, exchange.reply);
      return ResetOnClose(fd);
    case Exchange::Mode::Tunnel:
      SendAllBytes(fd, exchange.reply);
      break;
  }
  // "CONNECT 127.0.0.1:PORT HTTP/1.0": relay to that port.
  const size_t colon = request.head.find(':');
  const int port = std::atoi(request.head.c_str() + colon + 1);
  const TestSocket target = ConnectToLoopback(port);
  if (target != NoSocket) Relay(fd, target);
  CloseSocket(target);
}

}  // namespace kld::test
