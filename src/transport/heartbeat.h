#pragma once
// Heartbeats: a one-line file per machine in the outbox, and the uploader
// that posts every pending heartbeat line to the server's heartbeat script.

#include <memory>
#include <string>

#include "base/tobject.h"
#include "platform/clock.h"
#include "platform/machine_info.h"
#include "transport/http_client.h"
#include "transport/upload_form.h"

namespace kld {

class TserverConnModule;

// Writes <folder>/<AppId>_<machine tag>.hbeat holding
// "version=...&exe=...&pcname=<machine description>" and CR LF. Never raises.
void WriteHeartbeat(const std::string& folder, const platform::MachineInfo& machine);

class TheartbeatUploader : public TObject {
 public:
  // The clock stamps the form. Raises an assertion failure when the module
  // is missing.
  TheartbeatUploader(TserverConnModule* module, const std::string& folder, platform::Clock& clock);
  ~TheartbeatUploader() override;
  const char* ClassName() const noexcept override { return "TheartbeatUploader"; }

  // Takes every heartbeat file (deleting it), posts the lines as h0..hN-1,
  // hc and dummy. Failures of the system's own kind are only traced.
  void UploadHeartbeats();

 private:
  TserverConnModule* FModule;
  std::string FFolder;
  std::unique_ptr<THttpConnector> FConnector;
  std::unique_ptr<TUploadForm> FForm;
};

}  // namespace kld
