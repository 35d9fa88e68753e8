#include "transport/heartbeat.h"

#include <vector>

#include "base/exceptions.h"
#include "common/file_utils.h"
#include "common/machine_identity.h"
#include "common/session_log.h"
#include "base/text_utils.h"
#include "platform/files.h"
#include "common/app_info.h"
#include "transport/server_conn_module.h"

namespace kld {
namespace {

constexpr const char* kSource = "common/heartbeatuploader";
// The line number in the assertion message never changes: stored logs and
// the servers' error collection may match this text.
constexpr int kLineModuleMissing = 45;

}  // namespace

void WriteHeartbeat(const std::string& folder, const platform::MachineInfo& machine) {
  try {
    const TAppInfo info = AppInfo();
    const std::string line = "version=" + info.AppVersion + "&exe=" + info.AppExeName +
                             "&pcname=" + MachineDescriptionText(machine);
    LogLine("Generating heartbeat...");
    const std::string name = NormalizeDir(folder) + info.AppId + "_" + MachineTagText(machine) + ".hbeat";
    platform::WriteWholeFile(name, line + "\r\n");
    LogLine("Wrote heartbeat to " + name);
  } catch (...) {
    // A heartbeat that cannot be written is simply not sent this time.
  }
}

TheartbeatUploader::TheartbeatUploader(TserverConnModule* module, const std::string& folder,
                                       platform::Clock& clock)
    : FModule(module), FFolder(folder) {
  Assert(module != nullptr, "ServerConnModule must be assigned", kSource, kLineModuleMissing);
  FForm = std::make_unique<TUploadForm>(clock.Now());
  FConnector = FModule->NewHttpConnector();
}

TheartbeatUploader::~TheartbeatUploader() { TserverConnModule::ReleaseHttpConnector(FConnector); }

void TheartbeatUploader::UploadHeartbeats() {
  try {
    std::vector<std::string> files;
    ListFiles(NormalizeDir(FFolder) + "*.hbeat", files, true);
    int count = 0;
    for (const std::string& file : files) {
      const std::vector<std::string> lines = SplitLines(platform::ReadWholeFile(file));
      // A file without any line has nothing to report; it is dropped so it
      // cannot block the others forever.
      if (!lines.empty()) FForm->AddTextField("h" + std::to_string(count++), lines.front());
      RemoveFile(file);
    }
    FForm->AddTextField("hc", std::to_string(count));
    FForm->AddTextField("dummy", "x");
    const std::string answer = FConnector->PostForm(FModule->BaseURL() + "heartbeat.php", *FForm);
    FModule->DebugTrace(answer);
  } catch (const EIdHTTPProtocolException& e) {
    FModule->DebugTrace("HTTPProtocolException " + e.ErrorMessage() + " (" +
                        std::to_string(e.ErrorCode()) + ")");
  } catch (const Exception& e) {
    FModule->DebugTrace(std::string("Error ") + e.ClassName() + ":" + e.Message());
  }
}

}  // namespace kld
