/*
 * Makes the folder, then proves it can take a new file by writing a probe file and removing it
 * again.
 */
#include "transport/folder_probe.h"

#include "common/file_utils.h"
#include "common/machine_identity.h"
#include "platform/files.h"

namespace kld {

void ProbeFolder(const std::string& folder, const std::string& probePrefix,
                 const platform::MachineInfo& machine) {
  const std::string path = NormalizeDir(folder);
  MakeDirPath(path);
  const std::string probe = path + probePrefix + MachineTagText(machine) + ".tmp";
  if (PathIsFile(probe)) RemoveFile(probe);
  {
    platform::File file = platform::File::Create(probe);
    file.Write("TESTFILE\r\n");
  }
  if (PathIsFile(probe)) RemoveFile(probe);
}

}  // namespace kld
