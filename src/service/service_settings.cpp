/*
 * Reads the connection settings and the two folder locations from a loaded configuration, falling
 * back to folders beside the executable, and lists the folders the service writes to.
 */
#include "service/service_settings.h"

#include "common/file_utils.h"
#include "common/session_log.h"

namespace kld {

// Any "tlsverify" value other than exactly "F", including an empty one, keeps certificate checking
// on.
void ApplyConnSettings(TserverConnModule& module, const TLorvaConfig& config) {
  module.SetServerURL(config.ReadText("serverurl"));
  module.SetUsername(config.ReadText("username"));
  module.SetPassword(config.ReadText("password"));
  module.SetProxyServer(config.ReadText("proxyserver"));
  module.SetProxyPort(config.ReadNumber("proxyport"));
  module.SetProxyUser(config.ReadText("proxyuser"));
  module.SetProxyPass(config.ReadText("proxypass"));
  module.SetProxyUseAuth(config.ReadFlag("proxyuseauth"));
  module.SetDebug(config.ReadFlag("debug"));
  module.SetTlsVerify(config.ReadText("tlsverify") != "F");
  module.SetTlsCAFile(config.ReadText("tlscafile"));
}

// An empty "outbox" value counts as unset and gives the folder next to the executable.
std::string OutboxSetting(const TLorvaConfig& config, const platform::FileSystemRoots& roots) {
  const std::string outbox = config.ReadText("outbox");
  return !outbox.empty() ? outbox : roots.ExecutableFolder() + "OutBox";
}

std::string SentFilesSetting(const TLorvaConfig& config, const platform::FileSystemRoots& roots) {
  const std::string sentFiles = config.ReadText("sentfiles");
  return !sentFiles.empty() ? sentFiles : roots.ExecutableFolder() + "SentFiles";
}

std::vector<std::string> ServiceWritableFolders(const TLorvaConfig& config,
                                                const platform::FileSystemRoots& roots) {
  return {ExtractFilePath(LogFileNameFor(roots.executablePath)), OutboxSetting(config, roots),
          SentFilesSetting(config, roots)};
}

// Loads the file into a fresh configuration on each call, so the result reflects the file at the
// time of the call rather than any configuration already loaded.
std::vector<std::string> ServiceWritableFolders(const platform::FileSystemRoots& roots) {
  TLorvaConfig config;
  LoadConfigFile(config, ConfigFileName(roots));
  return ServiceWritableFolders(config, roots);
}

}  // namespace kld
