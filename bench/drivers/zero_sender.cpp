// The upload benchmark's check of its sink: sends one request whose body is
// BYTES zero bytes, as fast as the connection takes them, and reads the
// answer to its end; with "tls" through a TLS session (no certificate
// check: it only measures).
//
//   kld_bench_send PORT BYTES [tls]
//
// The sink times it as it times the clients; what it reaches is the most
// the sink (and stunnel in front of it) can take.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Connection {
  int fd = -1;
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;

  ~Connection() {
    if (ssl) SSL_free(ssl);
    if (context) SSL_CTX_free(context);
    if (fd >= 0) close(fd);
  }
  bool Send(const char* data, size_t size) {
    while (size > 0) {
      const long n = ssl ? SSL_write(ssl, data, static_cast<int>(size)) : send(fd, data, size, 0);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  long Receive(char* buffer, size_t size) {
    return ssl ? SSL_read(ssl, buffer, static_cast<int>(size)) : recv(fd, buffer, size, 0);
  }
};

bool Open(Connection& c, int port, bool tls) {
  c.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  if (!tls) return true;
  c.context = SSL_CTX_new(TLS_client_method());
  c.ssl = c.context ? SSL_new(c.context) : nullptr;
  return c.ssl && SSL_set_fd(c.ssl, c.fd) == 1 && SSL_connect(c.ssl) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT BYTES [tls]\n", argv[0]);
    return 2;
  }
  const long long bytes = std::atoll(argv[2]);
  Connection c;
  if (!Open(c, std::atoi(argv[1]), argc > 3 && std::strcmp(argv[3], "tls") == 0)) return 1;
  const std::string head =
      "POST /check/upload HTTP/1.0\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n";
  if (!c.Send(head.data(), head.size())) return 1;
  const std::vector<char> zeros(1 << 20, '\0');
  for (long long left = bytes; left > 0; left -= static_cast<long long>(zeros.size())) {
    const size_t n = left < static_cast<long long>(zeros.size()) ? static_cast<size_t>(left) : zeros.size();
    if (!c.Send(zeros.data(), n)) return 1;
  }
  char answer[4096];
  while (c.Receive(answer, sizeof answer) > 0) {
  }
  return 0;
}
