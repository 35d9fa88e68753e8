#include "transport/tls_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

extern char** environ;

namespace kld::test {

namespace {

const char kStunnel[] = "/usr/bin/stunnel4";
const char kOpenssl[] = "/usr/bin/openssl";

// Runs a program with its output discarded and returns its exit status.
int RunQuietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool PortAnswers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool HaveTlsTools() { return access(kStunnel, X_OK) == 0 && access(kOpenssl, X_OK) == 0; }

SelfSignedCert MakeSelfSignedCert(const std::string& folder, const std::string& name,
                                  const std::string& commonName, const std::string& altNames) {
  SelfSignedCert cert{folder + "/" + name + ".crt", folder + "/" + name + ".key"};
  RunQuietly({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
              "/CN=" + commonName, "-addext", "subjectAltName=" + altNames, "-keyout", cert.keyFile,
              "-out", cert.certFile});
  return cert;
}

StunnelPeer::StunnelPeer(const std::string& folder, const SelfSignedCert& cert, int backendPort)
    : FLogFile(folder + "/stunnel-" + std::to_string(backendPort) + ".log"), FPort(FreePort()) {
  const std::string config = folder + "/stunnel-" + std::to_string(FPort) + ".conf";
  std::ofstream(config) << "foreground = yes\npid =\noutput = " << FLogFile << "\n[tls]\naccept = 127.0.0.1:"
                        << FPort << "\nconnect = 127.0.0.1:" << backendPort << "\ncert = " << cert.certFile
                        << "\nkey = " << cert.keyFile << "\n";
  std::vector<std::string> args = {kStunnel, config};
  std::vector<char*> argv = {args[0].data(), args[1].data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&FPid, kStunnel, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    FPid = -1;
    return;
  }
  // Readiness wait only; nothing is measured.
  for (int attempt = 0; attempt < 500 && !FReady; ++attempt) {
    FReady = PortAnswers(FPort);
    if (!FReady) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

StunnelPeer::~StunnelPeer() {
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  waitpid(FPid, nullptr, 0);
}

std::string StunnelPeer::Log() const {
  std::ifstream in(FLogFile);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kld::test
