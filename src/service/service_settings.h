#pragma once
// What the service start takes from the configuration: the connection
// module's settings and the two folders. The service and the installation
// check both read them here, so the check tests what the service will use.

#include <string>
#include <vector>

#include "config/lorva_config.h"
#include "platform/platform.h"
#include "transport/server_conn_module.h"

namespace kld {

// The roles that name the two folders in the folder check's messages.
inline constexpr char kOutboxRole[] = "KLDUploader::OriginFolder (outbox)";
inline constexpr char kSentFilesRole[] = "KLDUploader::TargetFolder (sentfiles)";

// Hands the server URL, account, proxy, debug and TLS settings to module, in
// the order of the service start. ServerURL comes first: an empty
// "serverurl" raises "Invalid server address" before anything else is set.
// Certificates are verified unless "tlsverify" is "F".
void ApplyConnSettings(TserverConnModule& module, const TLorvaConfig& config);

// The folder watched for dictations: the setting "outbox", else the
// executable's folder + "OutBox".
std::string OutboxSetting(const TLorvaConfig& config, const platform::FileSystemRoots& roots);
// The folder of uploaded files: the setting "sentfiles", else the
// executable's folder + "SentFiles".
std::string SentFilesSetting(const TLorvaConfig& config, const platform::FileSystemRoots& roots);

// The folders the service writes, for its registration with the system: the
// "logs" folder of the session log and the error reports, the outbox and the
// sent folder of the given settings.
std::vector<std::string> ServiceWritableFolders(const TLorvaConfig& config,
                                                const platform::FileSystemRoots& roots);
// The same for the configuration file as it is now. Raises what loading the
// file raises; a missing file gives the default folders.
std::vector<std::string> ServiceWritableFolders(const platform::FileSystemRoots& roots);

}  // namespace kld
