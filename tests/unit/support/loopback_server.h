#pragma once
// A small HTTP peer on 127.0.0.1 for the tests of the transport, the
// reports and the service. It accepts one connection at a time, records the
// exact bytes of each request (head and Content-Length body) and answers
// with the canned bytes the test queued, answers and keeps the connection
// open, stays silent, closes without a word, answers from the head alone and
// resets the connection while the body is still coming, or acts as a proxy
// that opens a CONNECT tunnel.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_socket.h"

namespace kld::test {

struct Exchange {
  enum class Mode {
    Answer,          // read the request, send `reply`, close
    AnswerKeepOpen,  // read the request, send `reply`, wait until the client goes
    Silent,          // read the request, send nothing, wait until the client goes
    Close,           // read the request, close without answering
    Tunnel,          // read a CONNECT head, send `reply`, then relay to the named 127.0.0.1 port
    AnswerFromHead,  // read the head only, send `reply`, reset the connection
  };
  Mode mode = Mode::Answer;
  std::string reply;
};

struct RecordedRequest {
  std::string head;        // request line and header lines up to the empty line
  std::string body;        // the body, at most the server's recording limit
  int64_t bodyLength = 0;  // body bytes received in all
  std::string Bytes() const { return head + body; }
};

class LoopbackServer {
 public:
  // Bodies longer than recordLimit are received in full but only their first
  // recordLimit bytes are kept.
  explicit LoopbackServer(size_t recordLimit = 16u << 20);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return FPort; }
  std::string Url(const std::string& path = "/") const;
  // Queues the handling of the next connection; without a queued exchange a
  // connection gets "HTTP/1.0 200 OK" with the body "OK".
  void Enqueue(Exchange exchange);
  void EnqueueReply(const std::string& reply) { Enqueue({Exchange::Mode::Answer, reply}); }
  // The requests recorded so far, in order.
  std::vector<RecordedRequest> Requests();
  RecordedRequest LastRequest();
  // Connections accepted so far, whether or not they sent anything.
  int Connections() const { return FConnections; }

 private:
  void Run();
  void Serve(TestSocket socket);
  bool ReadRequest(TestSocket socket, RecordedRequest& request, bool headOnly);
  void WaitForClose(TestSocket socket);
  void Relay(TestSocket client, TestSocket target);
  Exchange NextExchange();
  bool NextAnswersFromHead();

  size_t FRecordLimit;
  TestSocket FListen = NoSocket;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::mutex FLock;
  std::deque<Exchange> FQueue;
  std::vector<RecordedRequest> FRequests;
  std::thread FThread;
};

// An HTTP 1.1 answer with a Content-Length header, extra header lines
// (each ending in CR LF) and a body.
std::string HttpReply(const std::string& status, const std::string& body,
                      const std::string& extraHeaders = "");

// A port on 127.0.0.1 where nothing listens (bound for a moment, then freed).
int UnusedPort();

}  // namespace kld::test
