// The upload cycle of the service object: find the audio files in the
// outbox, select those that did not change since the previous cycle, and
// upload each one; one that carries a receipt already is only moved to the
// sent folder.

#include <unordered_set>

#include "base/exceptions.h"
#include "platform/class_name.h"
#include "common/file_utils.h"
#include "common/session_log.h"
#include "base/text_utils.h"
#include "config/lorva_config.h"
#include "platform/files.h"
#include "platform/net_errors.h"
#include "service/kld_uploader.h"
#include "transport/audio_uploader.h"
#include "transport/file_mover.h"

namespace kld {
namespace {

// Identities compare without regard to letter case; a hash set of the folded
// texts gives the same answers as a linear search at a fraction of the cost
// when the outbox holds many files.
class IdentitySet {
 public:
  explicit IdentitySet(const std::vector<std::string>& identities) {
    FFolded.reserve(identities.size());
    for (const auto& id : identities) FFolded.insert(LowerCaseAscii(id));
  }
  bool Contains(const std::string& id) const { return FFolded.count(LowerCaseAscii(id)) != 0; }

 private:
  std::unordered_set<std::string> FFolded;
};

}  // namespace

// Any one mask makes an audio file, so the order they are tried in does not
// matter here.
bool TKLDUploader::IsAudioFile(const std::string& path) {
  for (const char* mask : kAudioMasks)
    if (MatchFileMask(path, mask, false)) return true;
  return false;
}

std::string TKLDUploader::MakeFileId(const std::string& path) {
  TDateTime written = 0;
  LastWriteOf(path, written);
  return FormatDateTime("yyyymmddhhnnss", written) + path + std::to_string(SizeOfFile(path));
}

std::string TKLDUploader::RelativeFolderOf(const std::string& path) const {
  const std::string folder = ExtractFilePath(path);
  if (folder.size() <= FOriginFolder.size()) return {};
  return folder.substr(FOriginFolder.size(), folder.size() - FOriginFolder.size() - 1);
}

void TKLDUploader::UploadFile(const std::string& path) {
  TaudioUploader uploader(ConnModule(), path, FPlatform.clock, FPlatform.machine);
  uploader.SentFolder = FTargetFolder;
  uploader.Priority = ServiceConfig()->ReadText("priority");
  const std::string relative = RelativeFolderOf(path);
  uploader.SubFolder = relative;
  if (!relative.empty())
    uploader.SentFolder = uploader.SentFolder + platform::PathDelim + relative + platform::PathDelim;
  uploader.Execute();
  FLastProcess = FPlatform.clock.Monotonic();
}

// False when the service stop cut the upload short: the file stays in the
// outbox without receipt or error mark for the next start, and that is no
// failure to report.
bool TKLDUploader::SendFile(const std::string& path) {
  const std::string name = ExtractFileName(path);
  LogLine("Uploading " + name + ":...");
  LogLine("  Size " + std::to_string(SizeOfFile(path)) + " bytes");
  bool interrupted = false;
  try {
    UploadFile(path);
  } catch (const EConnectionStopped&) {
    interrupted = true;
  } catch (const std::exception& e) {
    ReportException(e, "Uploading:" + path);
  }
  LogLine("Uploading " + name + (interrupted ? ": interrupted by the service stop" : ": OK"));
  return !interrupted;
}

// A file whose receipt exists was accepted by the server, but did not reach
// the sent folder (the move failed, or the process ended between the two).
// The uploader sees the receipt and only moves the file with its
// companions; a failure is reported in every cycle until the move succeeds.
// Moving needs no connection, so a stop never cuts it short: always true.
bool TKLDUploader::FinishSentFile(const std::string& path) {
  const std::string name = ExtractFileName(path);
  LogLine("Moving " + name + " (sent previously):...");
  try {
    UploadFile(path);
    LogLine("Moving " + name + ": OK");
  } catch (const std::exception& e) {
    ReportException(e, "Moving:" + path);
  }
  return true;
}

void TKLDUploader::doProcess() {
  std::string stage = "start";
  try {
    const IdentitySet previous(FSeenFiles);
    FSeenFiles.clear();

    stage = "findfiles";
    std::vector<std::string> found;
    ListFiles(FOriginFolder + "*.*", found, true);

    stage = "selectfiles";
    std::vector<std::string> toSend;
    for (const std::string& path : found) {
      if (!IsAudioFile(path)) continue;
      const std::string id = MakeFileId(path);
      if (previous.Contains(id)) toSend.push_back(path);
      FSeenFiles.push_back(id);
    }

    stage = "transfer";
    for (const std::string& path : toSend) {
      const bool finished = PathIsFile(path + ".sent") ? FinishSentFile(path) : SendFile(path);
      HandleRequests(false);
      if (StopRequested()) {
        LogLine("Service termination requested");
        break;
      }
      if (!finished) break;  // stopped without a request (the service object going)
    }
    stage = "release";
  } catch (const std::exception& e) {
    throw Exception("doProcess[" + stage + "]:" + ClassNameOf(e) + ":" + e.what());
  }
}

}  // namespace kld
