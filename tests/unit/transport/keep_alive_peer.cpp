/*
 * Implements the keep-alive peer. A background thread accepts one loopback connection at a time
 * and serves requests on it in a loop. For each request it reads the head plus Content-Length body
 * bytes, records the request under the mutex, and sends the next queued reply or a default 200 OK.
 * The reply's After value decides whether the loop goes on or the connection is closed, reset or
 * held. The stop flag is polled in 50 ms slices, so the destructor can end the thread by setting
 * it and joining.
 */
#include "transport/keep_alive_peer.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace kld::test {

namespace {

constexpr int kSliceMs = 50;

// A result of 0 from WaitForReadable counts as readable. Any other result retries until stop is
// set, which returns false.
bool WaitReadable(TestSocket fd, const std::atomic<bool>& stop) {
  while (!stop) {
    if (WaitForReadable({fd}, kSliceMs) == 0) return true;
  }
  return false;
}

void SendAllBytes(TestSocket fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const long n = SendSome(fd, bytes.data() + done, bytes.size() - done);
    // A failed send ends quietly, leaving the client with a short reply.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// True when the header line at pos is a Content-Length line, the name
// compared without regard to case.
bool IsContentLength(const std::string& head, size_t pos) {
  static const std::string name = "content-length:";
  // Returns false when fewer bytes than the name remain after pos, so the comparison never reads
  // past the end.
  if (head.size() - pos < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(head[pos + i])) != name[i]) return false;
  return true;
}

size_t ContentLengthOf(const std::string& head) {
  // Starts at the first CR LF, so the request line is never tested; each header line begins right
  // after a CR LF.
  for (size_t pos = head.find("\r\n"); pos != std::string::npos; pos = head.find("\r\n", pos + 2)) {
    if (IsContentLength(head, pos + 2)) {
      // Adding 17 skips the CR LF and the 15 characters of "content-length:", and atoll skips the
      // blanks before the number. A head without the header gives 0.
      return static_cast<size_t>(std::atoll(head.c_str() + pos + 17));
    }
  }
  return 0;
}

}  // namespace

std::string Reply11(const std::string& status, const std::string& body, const std::string& extraHeaders) {
  // For example, Reply11("200 OK", "OK") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK".
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders +
         "\r\n" + body;
}

KeepAlivePeer::KeepAlivePeer() {
  // The socket listens before the thread starts, so Port and Url are valid as soon as the
  // constructor returns.
  FListen = ListenOnLoopback(FPort);
  FThread = std::thread([this] { Run(); });
}

KeepAlivePeer::~KeepAlivePeer() {
  // The thread sees the flag within one slice. The listening socket is closed only after the join,
  // so Run never waits on a closed socket.
  FStop = true;
  FThread.join();
  CloseSocket(FListen);
}

std::string KeepAlivePeer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

void KeepAlivePeer::Enqueue(PeerReply reply) {
  std::lock_guard<std::mutex> guard(FLock);
  FReplies.push_back(std::move(reply));
}

std::vector<PeerRequest> KeepAlivePeer::Requests() {
  std::lock_guard<std::mutex> guard(FLock);
  return FRequests;
}

PeerReply KeepAlivePeer::NextReply() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FReplies.empty()) return {Reply11("200 OK", "OK"), PeerReply::After::Keep};
  PeerReply next = FReplies.front();
  FReplies.pop_front();
  return next;
}

void KeepAlivePeer::Run() {
  while (WaitReadable(FListen, FStop)) {
    const TestSocket fd = AcceptConnection(FListen);
    if (fd == NoSocket) continue;
    // Connection numbers start at 1, and the next accept waits until Serve returns.
    Serve(fd, ++FConnections);
    CloseSocket(fd);
  }
}

// One request from the connection: the head up to the empty line, then
// Content-Length bytes. Bytes beyond it stay in pending for the next one.
bool KeepAlivePeer::ReadRequest(TestSocket fd, std::string& pending, PeerRequest& request) {
  char buffer[65536];
  size_t headEnd;
  // Keeps reading until the head's end is found and the whole body is buffered too; a 44-byte head
  // with Content-Length 10 needs 54 bytes.
  while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos ||
         pending.size() < headEnd + 4 + ContentLengthOf(pending.substr(0, headEnd + 4))) {
    const long n = WaitReadable(fd, FStop) ? ReceiveSome(fd, buffer, sizeof buffer) : 0;
    // A closed client, a receive error or stop all end the connection; any partial bytes are
    // dropped with pending.
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
  }
  request.head = pending.substr(0, headEnd + 4);
  const size_t length = ContentLengthOf(request.head);
  request.body = pending.substr(headEnd + 4, length);
  // Only this request is removed, so bytes of a following pipelined request stay for the next
  // call.
  pending.erase(0, headEnd + 4 + length);
  return true;
}

void KeepAlivePeer::Serve(TestSocket fd, int connection) {
  std::string pending;
  for (;;) {
    PeerRequest request;
    request.connection = connection;
    if (!ReadRequest(fd, pending, request)) return;
    {
      std::lock_guard<std::mutex> guard(FLock);
      FRequests.push_back(request);
    }
    const PeerReply reply = NextReply();
    SendAllBytes(fd, reply.bytes);
    if (reply.after == PeerReply::After::Close) return;
    if (reply.after == PeerReply::After::Abort) {
      // The socket is set to reset, and the close that Run makes after this return then resets the
      // connection.
      ResetOnClose(fd);
      return;  // the close now resets the connection
    }
    if (reply.after == PeerReply::After::Reset) {
      // Waits until the next request's bytes arrive, then returns without reading them.
      WaitReadable(fd, FStop);
      return;  // closing with unread bytes resets the connection
    }
    if (reply.after == PeerReply::After::Hold) {
      // Requests are read and discarded, with no answer and no record, until the client goes.
      std::string ignored;
      PeerRequest none;
      while (ReadRequest(fd, ignored, none)) {  // returns false when the client goes
      }
      return;
    }
  }
}

}  // namespace kld::test
