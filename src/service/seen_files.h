#pragma once
// The identities of the audio files the upload cycles find, kept for the
// next cycle: a file is taken when the previous cycle found it with the same
// identity, that is the same path (letter case of A to Z aside), the same
// last-write time to the second and the same size.
//
// Two identity texts (MakeFileId) are equal exactly when these three parts
// are: the time stamp has fixed fields, the path starts with the outbox's
// delimiter after it and ends in an audio extension, and the size that
// follows is plain digits. So the parts are kept, compactly, instead of the
// texts: per folder (letter case folded) one block of records, each the
// folded name, the last-write second and the size, with an index over them.
// Memory grows with the number of audio files, not with all files listed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kld {

// The records of one folder. Not for use on its own.
class TSeenFolder {
 public:
  // The flags of the record of the identity; a new record (flags 0) when
  // there is none yet. name is folded already.
  uint8_t& Find(const std::string& name, int64_t second, int64_t size);
  // Keeps only the records that carry the flag keep; their flags become
  // after. Allocates nothing.
  void Keep(uint8_t keep, uint8_t after) noexcept;
  // Gives back the room the records and the index have grown beyond what
  // they hold (the index stays at most half full).
  void Fit();
  bool empty() const { return FCount == 0; }

 private:
  struct Record;
  Record Decode(size_t offset) const noexcept;
  // The slot of the index for the record, or the free one where it goes.
  size_t SlotFor(const Record& wanted) const noexcept;
  void Grow();
  void Reindex() noexcept;

  std::string FRecords;          // encoded records, one after the other
  std::vector<uint32_t> FIndex;  // open addressing: record offset + 1, 0 for a free slot
  size_t FCount = 0;
};

class TSeenFiles {
 public:
  // One upload cycle: while it lives the cycle records its files; when it
  // ends (also by an exception) the identities it did not find again are
  // forgotten.
  class Cycle {
   public:
    explicit Cycle(TSeenFiles& files) : FFiles(files) { FFiles.BeginCycle(); }
    ~Cycle() { FFiles.EndCycle(); }
    Cycle(const Cycle&) = delete;
    Cycle& operator=(const Cycle&) = delete;

   private:
    TSeenFiles& FFiles;
  };

  // Records a file the running cycle found: its folder (ending in the path
  // delimiter) and name, its last-write second (DateTimeSeconds of the local
  // time) and its size. True when the previous cycle found the same identity.
  bool Record(const std::string& folder, const std::string& name, int64_t second, int64_t size);

  // The files recorded by the latest cycle, each as often as it was found.
  size_t size() const { return FRecorded; }
  bool empty() const { return FRecorded == 0; }
  void clear();

 private:
  void BeginCycle() noexcept;
  void EndCycle() noexcept;
  TSeenFolder& FolderFor(const std::string& folder);

  std::unordered_map<std::string, TSeenFolder> FFolders;  // by folded folder
  std::string FCurrentName;            // the folder FCurrent belongs to, as given
  TSeenFolder* FCurrent = nullptr;
  std::string FFolded;                 // working copy of a folded name
  size_t FRecorded = 0;
};

}  // namespace kld
