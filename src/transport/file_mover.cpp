#include "transport/file_mover.h"

#include "common/exceptions.h"
#include "common/file_utils.h"
#include "platform/files.h"

namespace kld {

namespace {

constexpr const char* kAudioMasks[] = {"*.dss", "*.ds2", "*.ogg", "*.wma", "*.mp3", "*.wav"};
constexpr const char* kCompanionSuffixes[] = {"$$$", "$$$.meta", ".dat", ".txt", ".meta", ".err"};

constexpr char kProbeContent[] = "TESTFILE\r\n";

// Creates the folder, writes the probe file and removes it again.
void ProbeFolder(const std::string& folder, const MachineInfo& machine) {
  const std::string path = NormalizeDir(folder);
  MakeDirPath(path);  // a folder that cannot be made fails at the probe below
  const std::string probe = path + "filemover_" + MachineTagText(machine) + ".tmp";
  if (PathIsFile(probe)) RemoveFile(probe);
  {
    platform::File file = platform::File::Create(probe);
    file.Write(kProbeContent, sizeof kProbeContent - 1);
  }
  if (PathIsFile(probe)) RemoveFile(probe);
}

}  // namespace

TfileMover::TfileMover() {
  for (const char* mask : kAudioMasks) FAudioMasks.Add(mask);
  for (const char* suffix : kCompanionSuffixes) FCompanionSuffixes.Add(suffix);
}

void TfileMover::CheckFolder(const std::string& folder, const std::string& role,
                             const MachineInfo& machine) {
  if (folder.empty())
    throw EFileMoverError("The folder \"" + role + "\" must be specified");
  try {
    ProbeFolder(folder, machine);
  } catch (const Exception& e) {
    throw EFileMoverError("Invalid or forbidden access to \"" + role + "\" folder (" + folder +
                          "). Error " + e.ClassName() + ":" + e.Message());
  }
}

}  // namespace kld
