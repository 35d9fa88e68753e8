/*
 * Fills each mover's audio masks and companion suffixes in their table order. The static folder
 * check rejects an empty folder, then runs the folder probe with the "filemover_" prefix and turns
 * a failure of the Exception hierarchy into a mover error that names the folder's role.
 */
#include "transport/file_mover.h"

#include "base/exceptions.h"
#include "transport/folder_probe.h"

namespace kld {

namespace {

constexpr const char* kCompanionSuffixes[] = {"$$$", "$$$.meta", ".dat", ".txt", ".meta", ".err"};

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
    ProbeFolder(folder, "filemover_", machine);
  } catch (const Exception& e) {
    throw EFileMoverError("Invalid or forbidden access to \"" + role + "\" folder (" + folder +
                          "). Error " + e.ClassName() + ":" + e.Message());
  }
}

}  // namespace kld
