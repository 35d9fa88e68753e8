// The upload cycle of the service object: find the audio files in the
// outbox, select those that did not change since the previous cycle, and
// upload each one; one that carries a receipt already is only moved to the
// sent folder.

#include <string_view>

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

// Letter case of "A" to "Z" aside.
bool SameExtension(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// What a run that ended while it wrote a receipt left beside the audio file:
// the receipt's temporary ("take1.wav.sent.Ab12Cd"). The file is sent, or
// only moved, again as its receipt or the lack of one says, so the temporary
// has no use; the cycle's listing finds it at no extra cost.
bool TKLDUploader::IsLeftoverReceipt(const std::string& name) {
  constexpr std::string_view kReceipt = ".sent";
  constexpr size_t kTemporaryTail = 7;  // "." and six characters
  if (name.size() <= kReceipt.size() + kTemporaryTail) return false;
  const std::string_view receipt(name.data(), name.size() - kTemporaryTail);
  if (!receipt.ends_with(kReceipt) || !IsInterruptedWriteOf(name, receipt)) return false;
  return IsAudioFile(std::string(receipt.substr(0, receipt.size() - kReceipt.size())));
}

// The name's extension, from its last "." on, against the masks' ("*.wav"
// gives ".wav"), letter case aside: the answer of matching the masks
// against the whole path, without copying it for each mask.
bool TKLDUploader::IsAudioFile(const std::string& path) {
  const char stops[] = {'.', platform::PathDelim, '\0'};
  const size_t dot = path.find_last_of(stops);
  if (dot == std::string::npos || path[dot] != '.') return false;
  const std::string_view extension(path.data() + dot, path.size() - dot);
  for (const char* mask : kAudioMasks)
    if (SameExtension(extension, mask + 1)) return true;
  return false;
}

// Records the file's identity for the next cycle; true when the previous
// cycle found the same one. One query of the file gives both its last-write
// time and its size (the parts of MakeFileId). A file that cannot be queried
// (it vanished since the listing) is recorded without a time and with the
// size SizeOfFile gives for a missing file; asking again would find nothing.
bool TKLDUploader::FoundUnchanged(const VisitedFile& file) {
  constexpr int64_t kMissingSize = -1;
  const auto facts = file.Stat();
  if (!facts) return FSeenFiles.Record(file.folder, file.name, DateTimeSeconds(0), kMissingSize);
  const int64_t size = facts->isDirectory ? 0 : facts->size;
  return FSeenFiles.Record(file.folder, file.name, DateTimeSeconds(LastWriteOf(*facts)), size);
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
    std::vector<std::string> toSend;
    {
      const TSeenFiles::Cycle cycle(FSeenFiles);
      stage = "findfiles";
      VisitFiles(FOriginFolder + "*.*", [&](const VisitedFile& file) {
        stage = "selectfiles";
        if (IsAudioFile(file.name)) {
          if (FoundUnchanged(file)) toSend.push_back(file.folder + file.name);
        } else if (IsLeftoverReceipt(file.name)) {
          RemoveFile(file.folder + file.name);
        }
        stage = "findfiles";
      });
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
