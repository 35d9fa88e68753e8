/*
 * Starts PHP's built-in server on a free loopback port with the reference router script, passing
 * the data folder in REFSERVER_DATA. Answers are scripted by replacing control.json in that
 * folder.
 */
#include "transport/php_refserver.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace kld::test {

namespace {

const char kPhp[] = "/usr/bin/php";

// tools/refserver/router.php, found from this file's place in the tree: a
// Linux path (this file was compiled on Linux), with "/" on every platform.
std::string RouterPath() {
  // __FILE__ is this source's path, so the router lies three folders up from it, under
  // tools/refserver.
  return (std::filesystem::path(__FILE__).parent_path() / "../../../tools/refserver/router.php")
      .lexically_normal()
      .generic_string();
}

std::vector<std::string> Environment(const std::string& dataFolder, const std::string& extra) {
  // The folder goes through PeerPath, so a php run under Wine gets its Linux form.
  std::vector<std::string> environment = {"REFSERVER_DATA=" + PeerPath(dataFolder)};
  if (!extra.empty()) environment.push_back(extra);
  return environment;
}

}  // namespace

bool PhpHasSoap() { return RunToEnd({kPhp, "-r", "exit(extension_loaded('soap') ? 0 : 1);"}) == 0; }

// FPort is declared before FProcess, so the chosen port is set before the process is started on
// it.
PhpRefServer::PhpRefServer(const std::string& dataFolder, const std::string& extraEnvironment)
    : FDataFolder(dataFolder),
      FPort(FreeLoopbackPort()),
      FProcess({kPhp, "-S", "127.0.0.1:" + std::to_string(FPort), RouterPath()}, FPort,
               dataFolder + "/php-server.log", Environment(dataFolder, extraEnvironment)) {}

std::string PhpRefServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

void PhpRefServer::Script(const std::string& answersJson) const {
  const std::string temporary = FDataFolder + "/control.json.tmp";
  // Script("{…},{…}") writes {"answers": [{…},{…}]}. Writing a temporary file and renaming it
  // means the server sees either the old file or the whole new one.
  std::ofstream(temporary) << "{\"answers\": [" << answersJson << "]}\n";
  std::rename(temporary.c_str(), (FDataFolder + "/control.json").c_str());
}

}  // namespace kld::test
