#pragma once
// An HTTP peer on 127.0.0.1 that keeps connections open: it answers request
// after request on one connection with the replies the test queued, until a
// reply says to close or the client goes. It records every request with the
// number of the connection it came on. One connection at a time.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_socket.h"

namespace kld::test {

struct PeerReply {
  enum class After {
    Keep,    // wait for the next request on the same connection
    Close,   // close the connection after sending
    Hold,    // answer nothing more, wait until the client goes
    Reset,   // when the next request arrives, close without reading it (the client gets a reset)
    Abort,   // reset the connection right after sending (the client's read after the reply fails)
  };
  std::string bytes;
  After after = After::Keep;
};

struct PeerRequest {
  int connection = 0;  // 1 for the first connection accepted
  std::string head;    // request line and header lines up to the empty line
  std::string body;    // Content-Length bytes
};

class KeepAlivePeer {
 public:
  KeepAlivePeer();
  ~KeepAlivePeer();
  KeepAlivePeer(const KeepAlivePeer&) = delete;
  KeepAlivePeer& operator=(const KeepAlivePeer&) = delete;

  int Port() const { return FPort; }
  std::string Url(const std::string& path) const;
  // Without a queued reply a request gets Reply11("200 OK", "OK").
  void Enqueue(PeerReply reply);
  void Enqueue(const std::string& bytes, PeerReply::After after = PeerReply::After::Keep) {
    Enqueue(PeerReply{bytes, after});
  }
  std::vector<PeerRequest> Requests();
  int Connections() const { return FConnections; }

 private:
  void Run();
  void Serve(TestSocket fd, int connection);
  bool ReadRequest(TestSocket fd, std::string& pending, PeerRequest& request);
  PeerReply NextReply();

  TestSocket FListen = NoSocket;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::mutex FLock;
  std::deque<PeerReply> FReplies;
  std::vector<PeerRequest> FRequests;
  std::thread FThread;
};

// "HTTP/1.1 " + status, Content-Length, the extra header lines (each ending
// in CR LF), and the body.
std::string Reply11(const std::string& status, const std::string& body, const std::string& extraHeaders = "");

}  // namespace kld::test
