#pragma once
// The folder check of the upload folders: a folder the service works in must
// exist (it is created with its missing parents) and must take a new file.
// The class also carries the masks of the audio files and the suffixes of
// their companion files.

#include <string>

#include "common/machine_identity.h"
#include "base/string_list.h"
#include "base/tobject.h"

namespace kld {

// The masks of the dictation audio files, in the order the file mover lists
// them.
inline constexpr const char* kAudioMasks[] = {"*.dss", "*.ds2", "*.ogg", "*.wma", "*.mp3", "*.wav"};

class TfileMover : public TObject {
 public:
  TfileMover();

  const char* ClassName() const noexcept override { return "TfileMover"; }

  // kAudioMasks, in their order.
  const TStringList& AudioMasks() const { return FAudioMasks; }
  // "$$$", "$$$.meta", ".dat", ".txt", ".meta", ".err", in this order.
  const TStringList& CompanionSuffixes() const { return FCompanionSuffixes; }

  // Creates the folder with its missing parents and proves that a file can
  // be written in it: a probe file "filemover_" + machine tag + ".tmp" is
  // written and removed again; a stale probe is removed first. Leaves no
  // file behind on success. role names the folder in messages.
  // Raises EFileMoverError: "The folder "role" must be specified" for an
  // empty folder; otherwise a failure of the system's exception hierarchy
  // becomes "Invalid or forbidden access to "role" folder (folder). Error
  // class:message", with the folder as passed. Other errors pass unchanged.
  // machine supplies the machine tag.
  static void CheckFolder(const std::string& folder, const std::string& role,
                          const MachineInfo& machine);

 private:
  TStringList FAudioMasks;
  TStringList FCompanionSuffixes;
};

}  // namespace kld
