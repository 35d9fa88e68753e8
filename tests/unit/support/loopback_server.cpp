#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <strings.h>

namespace kld::test {

namespace {

constexpr int kSliceMs = 50;

// Waits for events on fd in short slices until they come or stop is set.
bool WaitFor(int fd, short events, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd entry{fd, events, 0};
    if (poll(&entry, 1, kSliceMs) > 0) return true;
  }
  return false;
}

void SendAllBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int64_t ContentLengthOf(const std::string& head) {
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (strncasecmp(head.c_str() + pos, "Content-Length:", 15) == 0) {
      return std::atoll(head.c_str() + pos + 15);
    }
  }
  return 0;
}

// A listening socket on 127.0.0.1 with a port chosen by the system.
int ListenOnLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("loopback server cannot listen");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

std::string HttpReply(const std::string& status, const std::string& body, const std::string& extraHeaders) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extraHeaders + "\r\n" + body;
}

int UnusedPort() {
  int port = 0;
  close(ListenOnLoopback(port));
  return port;
}

LoopbackServer::LoopbackServer(size_t recordLimit) : FRecordLimit(recordLimit) {
  FListen = ListenOnLoopback(FPort);
  FThread = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
  FStop = true;
  FThread.join();
  close(FListen);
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

void LoopbackServer::Run() {
  while (WaitFor(FListen, POLLIN, FStop)) {
    const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++FConnections;
    Serve(fd);
    close(fd);
  }
}

// Reads the head up to the empty line, then Content-Length body bytes.
bool LoopbackServer::ReadRequest(int fd, RecordedRequest& request) {
  std::string data;
  char buffer[65536];
  size_t headEnd = std::string::npos;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = WaitFor(fd, POLLIN, FStop) ? recv(fd, buffer, sizeof buffer, 0) : 0;
    if (n <= 0) {
      request.head = data;  // what came before the client went
      return false;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  request.head = data.substr(0, headEnd + 4);
  const int64_t length = ContentLengthOf(request.head);
  std::string rest = data.substr(headEnd + 4);
  for (;;) {
    request.bodyLength += static_cast<int64_t>(rest.size());
    if (request.body.size() < FRecordLimit) request.body += rest.substr(0, FRecordLimit - request.body.size());
    if (request.bodyLength >= length) return true;
    if (!WaitFor(fd, POLLIN, FStop)) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    rest.assign(buffer, static_cast<size_t>(n));
  }
}

void LoopbackServer::WaitForClose(int fd) {
  char buffer[4096];
  while (WaitFor(fd, POLLIN, FStop)) {
    if (recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

void LoopbackServer::Relay(int client, int target) {
  char buffer[65536];
  for (;;) {
    pollfd entries[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    if (FStop) return;
    if (poll(entries, 2, kSliceMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = recv(entries[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      SendAllBytes(entries[1 - i].fd, std::string(buffer, static_cast<size_t>(n)));
    }
  }
}

void LoopbackServer::Serve(int fd) {
  RecordedRequest request;
  const bool complete = ReadRequest(fd, request);
  if (request.head.empty()) return;  // a probe that sent nothing
  {
    std::lock_guard<std::mutex> guard(FLock);
    FRequests.push_back(request);
  }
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
    case Exchange::Mode::Tunnel:
      SendAllBytes(fd, exchange.reply);
      break;
  }
  // "CONNECT 127.0.0.1:PORT HTTP/1.0": relay to that port.
  const size_t colon = request.head.find(':');
  const int port = std::atoi(request.head.c_str() + colon + 1);
  const int target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) Relay(fd, target);
  close(target);
}

}  // namespace kld::test
