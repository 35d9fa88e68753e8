// The compact record of the identities the upload cycles found, checked
// against the rule it stands for: a file is taken when the previous cycle's
// identity texts (time stamp, path, size), compared without regard to the
// letter case of A to Z, hold its identity text.

#include "service/seen_files.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/text_utils.h"

namespace kld {
namespace {

struct Found {
  std::string folder;
  std::string name;
  TDateTime written;
  int64_t size;
};

std::string IdentityText(const Found& f) {
  return LowerCaseAscii(FormatDateTime("yyyymmddhhnnss", f.written) + f.folder + f.name +
                        std::to_string(f.size));
}

// Runs the cycles through TSeenFiles and through the identity texts, and
// expects the same answer for every file.
class Comparison {
 public:
  void Cycle(const std::vector<Found>& files, const std::string& label) {
    std::set<std::string> now;
    const TSeenFiles::Cycle cycle(seen);
    for (const Found& f : files) {
      const bool expected = previous.count(IdentityText(f)) != 0;
      EXPECT_EQ(seen.Record(f.folder, f.name, DateTimeSeconds(f.written), f.size), expected)
          << label << ": " << f.folder << f.name << " written " << f.written << " size " << f.size;
      now.insert(IdentityText(f));
    }
    previous = now;
    EXPECT_EQ(seen.size(), files.size()) << label;
  }

  TSeenFiles seen;
  std::set<std::string> previous;
};

const TDateTime kNoon = EncodeDateTime({2026, 12, 8, 12, 0, 0, 0});

TEST(SeenFilesTest, TakesExactlyTheIdentitiesTheTextsWouldMatch) {
  const TDateTime lastMs = EncodeDateTime({2026, 12, 8, 23, 59, 59, 999});
  const TDateTime nextDay = EncodeDateTime({2026, 12, 9, 0, 0, 0, 0});
  struct Case {
    const char* label;
    std::vector<Found> first, second;
  } cases[] = {
      {"unchanged", {{"/o/", "a.wav", kNoon, 5}}, {{"/o/", "a.wav", kNoon, 5}}},
      {"letter case of name and folder",
       {{"/o/X/", "A.WAV", kNoon, 5}},
       {{"/o/x/", "a.wav", kNoon, 5}}},
      {"letters beyond A to Z keep their case",
       {{"/o/", "\xC3\x89.wav", kNoon, 5}},
       {{"/o/", "\xC3\xA9.wav", kNoon, 5}}},
      {"grown", {{"/o/", "a.wav", kNoon, 5}}, {{"/o/", "a.wav", kNoon, 6}}},
      {"written again within the second",
       {{"/o/", "a.wav", kNoon + 100 * kOneSecond / 1000, 5}},
       {{"/o/", "a.wav", kNoon + 900 * kOneSecond / 1000, 5}}},
      {"written a second later", {{"/o/", "a.wav", kNoon, 5}}, {{"/o/", "a.wav", kNoon + kOneSecond, 5}}},
      {"half a millisecond before midnight rounds into the next day",
       {{"/o/", "a.wav", lastMs + kOneSecond / 1000 * 0.6, 5}},
       {{"/o/", "a.wav", nextDay, 5}}},
      {"before 1899", {{"/o/", "a.wav", -1.25, 5}}, {{"/o/", "a.wav", -1.25 + kOneSecond / 4, 5}}},
      {"before 1899, a second apart", {{"/o/", "a.wav", -1.25, 5}}, {{"/o/", "a.wav", -1.25 - kOneSecond, 5}}},
      {"moved to a subfolder", {{"/o/", "a.wav", kNoon, 5}}, {{"/o/x/", "a.wav", kNoon, 5}}},
      {"other name", {{"/o/", "a.wav", kNoon, 5}}, {{"/o/", "b.wav", kNoon, 5}}},
      {"size unknown, then zero", {{"/o/", "a.wav", 0, -1}}, {{"/o/", "a.wav", 0, 0}}},
      {"large size", {{"/o/", "a.wav", kNoon, int64_t{1} << 40}}, {{"/o/", "a.wav", kNoon, int64_t{1} << 40}}},
      {"one identity found twice by letter case",
       {{"/o/", "A.wav", kNoon, 5}, {"/o/", "a.wav", kNoon, 5}},
       {{"/o/", "a.WAV", kNoon, 5}, {"/o/", "A.Wav", kNoon, 5}}},
  };
  for (const Case& c : cases) {
    Comparison compare;
    compare.Cycle(c.first, c.label);
    compare.Cycle(c.second, c.label);
    compare.Cycle(c.second, c.label);
  }
}

TEST(SeenFilesTest, AFileMissedByOneCycleIsNewAgainInTheNext) {
  Comparison compare;
  const std::vector<Found> both = {{"/o/", "a.wav", kNoon, 5}, {"/o/x/", "b.wav", kNoon, 7}};
  compare.Cycle(both, "first");
  compare.Cycle({both[0]}, "b missing");
  compare.Cycle(both, "b back");
  compare.Cycle({}, "outbox empty");
  EXPECT_TRUE(compare.seen.empty());
  compare.Cycle(both, "both back");
}

// A cycle that fails keeps what it had recorded up to the failure, and
// nothing of the cycle before it.
TEST(SeenFilesTest, AFailedCycleKeepsWhatItRecorded) {
  TSeenFiles seen;
  {
    const TSeenFiles::Cycle cycle(seen);
    seen.Record("/o/", "a.wav", 1, 5);
    seen.Record("/o/", "b.wav", 1, 5);
  }
  try {
    const TSeenFiles::Cycle cycle(seen);
    EXPECT_TRUE(seen.Record("/o/", "a.wav", 1, 5));
    throw std::runtime_error("listing failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(seen.size(), 1u);
  const TSeenFiles::Cycle cycle(seen);
  EXPECT_TRUE(seen.Record("/o/", "a.wav", 1, 5));
  EXPECT_FALSE(seen.Record("/o/", "b.wav", 1, 5));
}

TEST(SeenFilesTest, ClearedItTakesNothing) {
  TSeenFiles seen;
  {
    const TSeenFiles::Cycle cycle(seen);
    seen.Record("/o/", "a.wav", 1, 5);
  }
  seen.clear();
  EXPECT_TRUE(seen.empty());
  const TSeenFiles::Cycle cycle(seen);
  EXPECT_FALSE(seen.Record("/o/", "a.wav", 1, 5));
}

// Many cycles over a pool of files that change, vanish, come back and are
// found in another order and letter case each time.
TEST(SeenFilesTest, RandomCyclesAgreeWithTheIdentityTexts) {
  std::mt19937 random(20261208);
  const char* folders[] = {"/o/", "/o/a/", "/o/A/b/", "/o/long folder name with blanks/"};
  std::vector<Found> pool;
  for (int i = 0; i < 400; ++i)
    pool.push_back({folders[i % 4], "dictation-" + std::to_string(i) + ".wav", kNoon + i * kOneSecond, 100 + i});
  Comparison compare;
  for (int cycle = 0; cycle < 60; ++cycle) {
    std::vector<Found> found;
    for (Found& f : pool) {
      const unsigned roll = random() % 100;
      if (roll < 5) f.size += 1;                       // still growing
      else if (roll < 8) f.written += kOneSecond / 3;  // touched, maybe within the second
      if (random() % 100 < 10) continue;               // not there this time
      Found seenAs = f;
      if (random() % 2) seenAs.name = UpperCaseAscii(seenAs.name);
      found.push_back(seenAs);
    }
    std::shuffle(found.begin(), found.end(), random);
    compare.Cycle(found, "cycle " + std::to_string(cycle));
  }
}

}  // namespace
}  // namespace kld
