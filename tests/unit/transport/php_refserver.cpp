#include "transport/php_refserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

extern char** environ;

namespace kld::test {

namespace {

const char kPhp[] = "/usr/bin/php";

// tools/refserver/router.php, found from this file's place in the tree.
std::string RouterPath() {
  return (std::filesystem::path(__FILE__).parent_path() / "../../../tools/refserver/router.php")
      .lexically_normal()
      .string();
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

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            const std::string& logFile) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The given entries first: a lookup takes the first of a name.
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

bool PhpHasSoap() {
  const pid_t pid = Spawn({kPhp, "-r", "exit(extension_loaded('soap') ? 0 : 1);"}, {}, "/dev/null");
  if (pid <= 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PhpRefServer::PhpRefServer(const std::string& dataFolder, const std::string& extraEnvironment)
    : FDataFolder(dataFolder), FLogFile(dataFolder + "/php-server.log"), FPort(FreePort()) {
  std::vector<std::string> environment = {"REFSERVER_DATA=" + dataFolder};
  if (!extraEnvironment.empty()) environment.push_back(extraEnvironment);
  FPid = Spawn({kPhp, "-S", "127.0.0.1:" + std::to_string(FPort), RouterPath()}, environment, FLogFile);
  // Readiness wait only; nothing is measured.
  for (int attempt = 0; FPid > 0 && attempt < 500 && !FReady; ++attempt) {
    FReady = PortAnswers(FPort);
    if (!FReady) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PhpRefServer::~PhpRefServer() {
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  waitpid(FPid, nullptr, 0);
}

std::string PhpRefServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

std::string PhpRefServer::Log() const {
  std::ifstream in(FLogFile);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PhpRefServer::Script(const std::string& answersJson) const {
  const std::string temporary = FDataFolder + "/control.json.tmp";
  std::ofstream(temporary) << "{\"answers\": [" << answersJson << "]}\n";
  std::rename(temporary.c_str(), (FDataFolder + "/control.json").c_str());
}

}  // namespace kld::test
