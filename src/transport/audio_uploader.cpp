#include "transport/audio_uploader.h"

#include "base/exceptions.h"
#include "platform/class_name.h"
#include "common/file_utils.h"
#include "common/machine_identity.h"
#include "common/session_log.h"
#include "base/text_utils.h"
#include "platform/files.h"
#include "transport/folder_probe.h"
#include "transport/server_conn_module.h"
#include "transport/sidecar.h"
#include "transport/url_parts.h"

namespace kld {
namespace {

constexpr const char* kSource = "common/audioUploader";
// The line numbers in the assertion messages never change: stored logs and
// the servers' error collection may match these texts.
constexpr int kLineModuleMissing = 129;
constexpr int kLineAudioFileMissing = 130;
constexpr int kLineMoveFailed = 376;
constexpr int kLineSourceStillThere = 379;
constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; KLDUploader)";
constexpr const char* kUploadPath = "upload/audio";

// Subfolders travel with "\" between their names: the servers split there.
std::string ServerFolderText(const std::string& subFolder) {
  return ReplaceAll(subFolder, std::string(1, platform::PathDelim), "\\");
}

}  // namespace

TaudioUploader::TaudioUploader(TserverConnModule* module, const std::string& audioFile,
                               platform::Clock& clock, const platform::MachineInfo& machine)
    : FModule(module), FClock(clock), FMachine(machine) {
  Assert(module != nullptr, "ServerConnModule must be assigned", kSource, kLineModuleMissing);
  Assert(PathIsFile(audioFile), "Audiofile must exist (" + audioFile + ")", kSource,
         kLineAudioFileMissing);
  FAudioFile = audioFile;
  const FilePathParts parts = SplitFilePath(audioFile);
  FExtension = LowerCaseAscii(parts.ext);
  FStem = ExtractFilePath(audioFile) + parts.name;
  FForm = std::make_unique<TUploadForm>(FClock.Now());
  LogFor(this, "New instance");
  FConnector = FModule->NewHttpConnector();
  LogFor(this, "New instance");
}

TaudioUploader::~TaudioUploader() { TserverConnModule::ReleaseHttpConnector(FConnector); }

void TaudioUploader::Execute() {
  LogFor(this, "Execute:...");
  CheckSentFolder(SentFolder, "Sent Files");
  if (!FFormPrepared) {
    FForm->AddTextField("MAX_FILE_SIZE", std::to_string(SizeOfFile(FAudioFile) + 1000000));
    FForm->AddFileField("file", FAudioFile, "application/octet-stream");
    FForm->AddTextField("dummy", "x");
    FForm->AddTextField("_sendingpcdate", DateTimeStamp(FClock.Now()));
    FFormPrepared = true;
  }
  FForm->AddTextField("pcname", MachineDescriptionText(FMachine));
  try {
    AddSidecarFields();
  } catch (const Exception& e) {
    throw EAudioUploadError("Error parsing .meta file (" + std::string(e.ClassName()) + ", " +
                            e.Message() + ")");
  }

  std::string response;
  try {
    if (PathIsFile(FAudioFile + ".sent")) {
      LogFor(this, "The file was sent previously");
    } else {
      LogFor(this, "Sending...");
      response = PostForm();
      WriteSentMark(response);
      LogFor(this, "Sending: OK");
    }
    RenewForm();
    MoveToSent(SentFolder);
  } catch (const EConnectionStopped&) {
    throw;  // not a failure: no error mark, the file waits for the next start
  } catch (const std::exception& e) {
    LogLine(response);
    WriteErrFile(e);
    throw;
  }
  LogFor(this, "Execute: OK");
}

std::string TaudioUploader::PostForm() {
  FConnector->UserAgent = kUserAgent;
  const std::string url = FModule->SvcURL() + kUploadPath;
  try {
    return FConnector->PostForm(url, *FForm);
  } catch (const EIdConnClosedGracefully&) {
    // Some TLS servers close without a proper shutdown once they have
    // answered; over HTTPS that close is taken as the end of the answer.
    if (!IsHttpsUrl(FModule->SvcURL())) throw;
    LogLine("EIdConnClosedGracefully detected:...");
    const std::string response = FConnector->PendingBytes();
    LogLine("  fix: " + response);
    LogLine("EIdConnClosedGracefully detected: OK");
    return response;
  }
}

void TaudioUploader::WriteSentMark(const std::string& response) {
  const TDateTime now = FClock.Now();
  const std::string remaining = ParseResponse(response);
  const std::string text = DateTimeStamp(now) + "\r" + remaining;
  // Written under a temporary name and renamed into place, so a receipt
  // that exists is complete: a failure or a crash while it is written leaves
  // none, and the file is sent again later.
  const std::string path = FAudioFile + ".sent";
  const platform::SysCallIntResult written =
      platform::WriteFileAtomically(path, JoinLinesCrLf(SplitLines(text)),
                                   platform::kSharedFileMode);
  if (!written.Ok())
    throw EFCreateError("Cannot create file \"" + path + "\". " + written.Text());
  LogFor(this, "  .sent ticker saved");
}

void TaudioUploader::RenewForm() {
  FForm = std::make_unique<TUploadForm>(FClock.Now());
  FFormPrepared = false;
}

void TaudioUploader::CheckSentFolder(const std::string& folder, const std::string& role) {
  if (folder.empty())
    throw EAudioUploadError("The folder \"" + role + "\" must be specified");
  try {
    ProbeFolder(folder, "audiouploader_", FMachine);
  } catch (const Exception& e) {
    throw EAudioUploadError("Invalid or insuficcient permissions for \"" + role + "\" folder (" +
                            folder + "). Error " + e.ClassName() + ":" + e.Message());
  }
}

void TaudioUploader::AddMetaElementFields(const std::string& path,
                                          std::vector<std::string>& remembered) {
  for (const TSidecarField& field : ReadSidecarFields(platform::ReadWholeFile(path))) {
    FForm->AddTextField(field.name, field.value);
    if (!field.value.empty()) remembered.push_back(field.key);
  }
}

void TaudioUploader::AddSidecarFields() {
  LogLine(FStem);
  std::vector<std::string> remembered;
  if (PathIsFile(FAudioFile + ".meta")) AddMetaElementFields(FAudioFile + ".meta", remembered);
  bool sidecarPriority = false;
  for (const auto& name : remembered)
    if (SameText(name, "priority")) sidecarPriority = true;
  if (!sidecarPriority && Priority != "0" && !Priority.empty())
    FForm->AddTextField("priority", Priority);
  LogFor(this, "origfolder=[" + SubFolder + "]");
  if (!SubFolder.empty()) FForm->AddTextField("origfolder", ServerFolderText(SubFolder));
  if (PathIsFile(FStem + ".txt"))
    FForm->AddTextField("obs", JoinLinesCrLf(SplitLines(platform::ReadWholeFile(FStem + ".txt"))));
}

std::string TaudioUploader::ParseResponse(const std::string& text) {
  FLastResponse = text;
  const std::vector<std::string> lines = SplitLines(text);
  if (lines.empty()) throw EAudioUploadError("Empty response from server");
  if (lines[0] != "OK" && lines[0] != "ERROR")
    throw EAudioUploadError("Unrecognized response from server:\r" + JoinLinesCrLf(lines));
  if (lines[0] == "ERROR") {
    if (lines.size() == 1) throw EAudioUploadError("Unspecified server side ERROR ocurred");
    throw EAudioUploadError(lines[1]);
  }
  return JoinLinesCrLf(std::vector<std::string>(lines.begin() + 1, lines.end()));
}

std::string TaudioUploader::FreeTargetStem(const std::string& folder, const std::string& base) {
  static const char* const kTakenSuffixes[] = {"", ".meta", ".sent"};
  static const char* const kStemSuffixes[] = {".dat", ".txt", ".meta", ".err"};
  auto taken = [&](const std::string& stem) {
    for (const char* s : kTakenSuffixes)
      if (PathIsFile(stem + FExtension + s)) return true;
    for (const char* s : kStemSuffixes)
      if (PathIsFile(stem + s)) return true;
    return false;
  };
  const std::string plain = folder + base;
  if (!taken(plain)) return plain;
  // Never overwrite a file in the sent folder: when the time-stamped name is
  // taken as well, count up until every name of the set is free.
  const std::string stamped = plain + "_" + DateTimeStamp(FClock.Now());
  std::string candidate = stamped;
  for (int n = 1; taken(candidate); ++n) candidate = stamped + "_" + std::to_string(n);
  return candidate;
}

void TaudioUploader::MoveToSent(const std::string& folder) {
  const std::string target = FreeTargetStem(NormalizeDir(folder), ExtractFileName(FStem));
  // The audio file and its own companions arrive with a lower-case
  // extension. They are looked up under the extension they really have: on a
  // case-sensitive file system "A.WAV" is not found as "A.wav".
  const std::string sourceExt = FAudioFile.substr(FStem.size());
  const std::pair<std::string, std::string> suffixes[] = {
      {sourceExt, FExtension},
      {sourceExt + ".sent", FExtension + ".sent"},
      {sourceExt + ".meta", FExtension + ".meta"},
      {".meta", ".meta"},
      {".err", ".err"},
      {".dat", ".dat"},
      {".txt", ".txt"}};
  for (const auto& [sourceSuffix, targetSuffix] : suffixes)
    MoveCompanion(FStem + sourceSuffix, target + targetSuffix);
}

void TaudioUploader::MoveCompanion(const std::string& source, const std::string& target) {
  if (!PathIsFile(source)) return;
  Assert(RelocateFile(source, target, true),
         "Failed to move \"" + source + "\" to \"" + target + "\"", kSource, kLineMoveFailed);
  if (PathIsFile(source))
    Assert(RemoveFile(source),
           "File \"" + source + "\" still exists in original folder (failed to move to \"" +
               target + "\")",
           kSource, kLineSourceStillThere);
}

void TaudioUploader::WriteErrFile(const std::exception& error) {
  try {
    const std::string text = ClassNameOf(error) + "\r\n" + error.what() + "\r\n----\r\n" +
                             FLastResponse + "\r\n";
    platform::WriteWholeFile(FStem + ".err", text);
  } catch (...) {
    // The error mark is a courtesy; the failure itself is already on its way.
  }
}

}  // namespace kld
