#pragma once
// Uploads one dictation audio file with its companions and, once the server
// accepted it, moves the file and every companion into the sent folder.
//
// Companions of /out/dict001.wav (stem /out/dict001, extension ".wav"):
// dict001.wav.meta (sidecar, read for form fields), dict001.meta and
// dict001.dat (moved along), dict001.txt (sent as "obs"), dict001.wav.sent
// (receipt, written here), dict001.err (error mark, written here).

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/tobject.h"
#include "platform/clock.h"
#include "platform/machine_info.h"
#include "transport/http_client.h"
#include "transport/upload_form.h"

namespace kld {

class TserverConnModule;

class TaudioUploader : public TObject {
 public:
  // Raises assertion failures when the module is missing or the file does
  // not exist. The clock stamps the form, the receipt and renamed files; the
  // machine names the workstation in the form and the folder probe.
  TaudioUploader(TserverConnModule* module, const std::string& audioFile, platform::Clock& clock,
                 const platform::MachineInfo& machine);
  ~TaudioUploader() override;
  const char* ClassName() const noexcept override { return "TaudioUploader"; }

  std::string SentFolder;  // where the file goes; set by the caller
  std::string SubFolder;   // folder below the outbox, no leading/trailing delimiter
  std::string Priority;    // configured default priority

  // Uploads, writes the receipt and moves the files. Returns only when the
  // server accepted the file (now or earlier, when a receipt already exists).
  // A stop of the module's exchanges raises EConnectionStopped and leaves
  // the file as it was: no receipt, no error mark.
  void Execute();

  // The answer lines after "OK", each followed by CR LF; raises
  // EAudioUploadError for empty, unrecognised and "ERROR" answers.
  std::string ParseResponse(const std::string& text);
  const std::string& LastResponse() const { return FLastResponse; }

 private:
  void CheckSentFolder(const std::string& folder, const std::string& role);
  void AddSidecarFields();
  void AddMetaElementFields(const std::string& path, std::vector<std::string>& remembered);
  std::string PostForm();
  void WriteSentMark(const std::string& response);
  void MoveToSent(const std::string& folder);
  std::string FreeTargetStem(const std::string& folder, const std::string& base);
  void MoveCompanion(const std::string& source, const std::string& target);
  void WriteErrFile(const std::exception& error);
  void RenewForm();

  std::string FAudioFile;
  TserverConnModule* FModule;
  std::string FStem;
  std::string FExtension;
  bool FFormPrepared = false;
  std::string FLastResponse;
  std::unique_ptr<THttpConnector> FConnector;
  std::unique_ptr<TUploadForm> FForm;
  platform::Clock& FClock;
  const platform::MachineInfo& FMachine;
};

}  // namespace kld
