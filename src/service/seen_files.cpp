/*
 * Keeps a compact record of each file identity found by an upload cycle, grouped by folder, so the
 * next cycle can tell which files are unchanged. TSeenFiles::Record folds the name to lower case,
 * gets the folder's block through FolderFor, and uses TSeenFolder::Find to get the flags byte of
 * the matching record, appending a new record when there is none. Beginning a Cycle resets the
 * count. Ending it keeps only the records flagged kFoundNow, relabels them kFoundBefore, and drops
 * folders left empty. Index entries hold the record offset + 1, and any change to the records is
 * followed by Reindex.
 */
#include "service/seen_files.h"

#include <algorithm>
#include <cstring>

#include "base/text_utils.h"

namespace kld {
namespace {

// Flags of a record.
constexpr uint8_t kFoundBefore = 1;  // found by the previous cycle
constexpr uint8_t kFoundNow = 2;     // found by the running cycle

// A record: flags byte, name length, name, second, size; numbers as
// variable-length integers (seven bits a byte, signed ones zigzag-coded).
void PutNumber(std::string& out, uint64_t value) {
  // Writes seven bits per byte, lowest first, with the high bit meaning that more bytes follow:
  // 300 gives 0xAC, then 0x02.
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Reads back what PutNumber wrote and leaves at on the byte after the number; the last byte is the
// one below 0x80.
uint64_t GetNumber(const char*& at) noexcept {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<uint8_t>(*at++);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return value;
  }
}

// Maps signed to unsigned so that small magnitudes stay short: 0 gives 0, -1 gives 1 and 1 gives
// 2, so the missing-file size -1 takes one byte.
uint64_t Zigzag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

// Reverses Zigzag: 1 gives 0 ^ -1 = -1, and 2 gives 1 ^ 0 = 1.
int64_t Unzigzag(uint64_t value) {
  return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// Uses exactly the three parts that SameIdentity compares, so equal identities always land on the
// same starting slot.
uint64_t HashOf(const char* name, size_t length, int64_t second, int64_t size) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<uint8_t>(name[i])) * 0x100000001b3ULL;
  return Mix(h ^ Mix(static_cast<uint64_t>(second) + 0x9e3779b97f4a7c15ULL * static_cast<uint64_t>(size)));
}

}  // namespace

struct TSeenFolder::Record {
  size_t offset = 0;
  const char* name = nullptr;
  size_t nameLength = 0;
  int64_t second = 0;
  int64_t size = 0;
  size_t length = 0;  // bytes of the encoded record

  uint64_t Hash() const noexcept { return HashOf(name, nameLength, second, size); }
  bool SameIdentity(const Record& other) const noexcept {
    return second == other.second && size == other.size && nameLength == other.nameLength &&
           std::memcmp(name, other.name, nameLength) == 0;
  }
};

// The name points into FRecords, so it is only valid until FRecords reallocates; length runs from
// the flags byte to the end of the size.
TSeenFolder::Record TSeenFolder::Decode(size_t offset) const noexcept {
  Record r;
  r.offset = offset;
  const char* at = FRecords.data() + offset + 1;
  r.nameLength = static_cast<size_t>(GetNumber(at));
  r.name = at;
  at += r.nameLength;
  r.second = Unzigzag(GetNumber(at));
  r.size = Unzigzag(GetNumber(at));
  r.length = static_cast<size_t>(at - (FRecords.data() + offset));
  return r;
}

// Linear probing with wrap-around. The loop ends because Find keeps at least half the index free;
// it needs a non-empty index.
size_t TSeenFolder::SlotFor(const Record& wanted) const noexcept {
  for (size_t slot = wanted.Hash() % FIndex.size();; slot = slot + 1 == FIndex.size() ? 0 : slot + 1) {
    if (FIndex[slot] == 0 || Decode(FIndex[slot] - 1).SameIdentity(wanted)) return slot;
  }
}

// The returned reference points into FRecords, and a later append can move it, so callers use it
// before the next Find.
uint8_t& TSeenFolder::Find(const std::string& name, int64_t second, int64_t size) {
  Record wanted;
  wanted.name = name.data();
  wanted.nameLength = name.size();
  wanted.second = second;
  wanted.size = size;
  size_t slot = 0;
  if (!FIndex.empty()) {
    slot = SlotFor(wanted);
    if (FIndex[slot] != 0) return reinterpret_cast<uint8_t&>(FRecords[FIndex[slot] - 1]);
  }
  // Half the index stays free, so a search ends soon, found or not.
  if ((FCount + 1) * 2 > FIndex.size()) {
    // Growing changes the table size and with it every slot, so the slot is searched again.
    Grow();
    slot = SlotFor(wanted);
  }
  // With the room reserved the appends cannot fail half-way.
  FRecords.reserve(FRecords.size() + 1 + name.size() + 3 * 10);
  const size_t offset = FRecords.size();
  FRecords += '\0';
  PutNumber(FRecords, name.size());
  FRecords += name;
  PutNumber(FRecords, Zigzag(second));
  PutNumber(FRecords, Zigzag(size));
  // Stores offset + 1 because 0 marks a free slot.
  FIndex[slot] = static_cast<uint32_t>(offset + 1);
  ++FCount;
  return reinterpret_cast<uint8_t&>(FRecords[offset]);
}

// Slots depend on the table size, so after doubling (to at least 8) every record is placed again.
void TSeenFolder::Grow() {
  FIndex.assign(std::max<size_t>(8, FIndex.size() * 2), 0);
  Reindex();
}

// With FCount 10 the fitting size is 21, and a 64-slot index shrinks to 21 because 64 exceeds 26.
// Swapping in a new vector is what gives the old memory back.
void TSeenFolder::Fit() {
  FRecords.shrink_to_fit();
  const size_t fitting = std::max<size_t>(8, FCount * 2 + 1);
  if (FIndex.size() <= fitting + fitting / 4) return;
  std::vector<uint32_t>(fitting, 0).swap(FIndex);
  Reindex();
}

void TSeenFolder::Reindex() noexcept {
  std::fill(FIndex.begin(), FIndex.end(), 0);
  for (size_t offset = 0; offset < FRecords.size();) {
    const Record r = Decode(offset);
    FIndex[SlotFor(r)] = static_cast<uint32_t>(offset + 1);
    offset += r.length;
  }
}

// The write position never passes the read position, so memmove within the string is enough. For
// example, with keep 2 and after 1, a record flagged 2 stays and gets flag 1, and one flagged only
// 1 is dropped.
void TSeenFolder::Keep(uint8_t keep, uint8_t after) noexcept {
  size_t kept = 0;
  size_t count = 0;
  for (size_t offset = 0; offset < FRecords.size();) {
    const size_t length = Decode(offset).length;
    if (static_cast<uint8_t>(FRecords[offset]) & keep) {
      std::memmove(&FRecords[kept], &FRecords[offset], length);
      FRecords[kept] = static_cast<char>(after);
      kept += length;
      ++count;
    }
    offset += length;
  }
  FRecords.resize(kept);
  FCount = count;
  Reindex();
}

// Only A to Z are folded. FFolded is reused between calls, and a file recorded twice in one cycle
// is counted twice in FRecorded.
bool TSeenFiles::Record(const std::string& folder, const std::string& name, int64_t second,
                        int64_t size) {
  TSeenFolder& records = FolderFor(folder);
  FFolded.assign(name);
  for (char& c : FFolded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  uint8_t& flags = records.Find(FFolded, second, size);
  const bool foundBefore = (flags & kFoundBefore) != 0;
  flags |= kFoundNow;
  ++FRecorded;
  return foundBefore;
}

// The fast path compares the folder exactly as given, while the map key is folded. Two spellings
// of one folder therefore share a block but still count as a switch, which triggers Fit.
TSeenFolder& TSeenFiles::FolderFor(const std::string& folder) {
  if (FCurrent && folder == FCurrentName) return *FCurrent;
  // A folder's files come one after the other: once they are recorded its
  // records get by with the room they fill.
  if (FCurrent) FCurrent->Fit();
  FCurrent = &FFolders[LowerCaseAscii(folder)];
  FCurrentName = folder;
  return *FCurrent;
}

void TSeenFiles::clear() {
  FFolders.clear();
  FCurrent = nullptr;
  FRecorded = 0;
}

// The flags are left alone: records from the previous cycle still carry kFoundBefore for Record to
// report.
void TSeenFiles::BeginCycle() noexcept {
  FCurrent = nullptr;
  FRecorded = 0;
}

// Fit can throw while allocating; that is swallowed so the noexcept cleanup still runs Keep on
// every folder.
void TSeenFiles::EndCycle() noexcept {
  try {
    if (FCurrent) FCurrent->Fit();
  } catch (...) {
    // Only room that could have been given back stays taken.
  }
  FCurrent = nullptr;
  for (auto it = FFolders.begin(); it != FFolders.end();) {
    it->second.Keep(kFoundNow, kFoundBefore);
    it = it->second.empty() ? FFolders.erase(it) : std::next(it);
  }
}

}  // namespace kld
