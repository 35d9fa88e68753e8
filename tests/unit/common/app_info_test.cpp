/*
 * Checks the process-wide application info. InitAppInfo fills it from an executable path, AppInfo
 * reads it, SetAppInfoMisc and UpdateAppInfo change it, and FreeAppInfo empties it. The version
 * comes from the executable's version block and the name from its file name. The misc list starts
 * with the builder lines and takes configuration entries after them. The fixture frees the info
 * after every test, so state from one test cannot reach the next. The last test runs a writer
 * thread against readers to show that each update is seen whole.
 */
#include "common/app_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/process_info.h"
#include "support/scratch_folder.h"
#include "support/version_block_copy.h"

namespace kld {
namespace {

// The misc lines every fill starts with. Tests compare whole line lists against this, so a changed
// builder line changes every expectation built from it.
const std::vector<std::string> kBuilderLines = {
    "Builder Version=17.0",
    "Builder Platform=WIN32/x86",
    "Builder Settings=MG, Asrt, DbgInf, ImpDat, LngStr, IoChk, LocSym, Opt, OpenStr, VarStrChk, "
    "ExtSyn",
};

class AppInfoTest : public ::testing::Test {
 protected:
  // The info is global, so without this the next test's InitAppInfo or AppInfo could see
  // leftovers.
  void TearDown() override { FreeAppInfo(); }
};

TEST_F(AppInfoTest, RunningExecutableGivesItsVersionAndLowerCaseName) {
  InitAppInfo(platform::ExecutablePath());
  const TAppInfo& info = AppInfo();
  EXPECT_EQ("???", info.AppCode);
  EXPECT_EQ(KLD_PROJECT_VERSION, info.AppVersion);
  // The name is the test binary's own file name, lowered, plus the platform's program suffix.
  EXPECT_EQ(std::string("unit_common") + platform::ProgramSuffix, info.AppExeName);
  EXPECT_EQ("", info.AppRelease);
  EXPECT_EQ("", info.AppSerial);
  EXPECT_EQ("", info.AppAreq);
  EXPECT_EQ("", info.AppId);
  EXPECT_EQ(kBuilderLines, info.AppInfoMisc.Lines());
}

TEST_F(AppInfoTest, ExecutableWithoutVersionBlockReportsZeroVersion) {
  test::ScratchFolder folder;
  InitAppInfo(folder.Write("true", "no program, no version block"));
  EXPECT_EQ("0.0.0.0", AppInfo().AppVersion);
  EXPECT_EQ("true", AppInfo().AppExeName);
}

TEST_F(AppInfoTest, MissingExecutableReportsZeroVersion) {
  test::ScratchFolder folder;
  // No file is created at this path. The version falls back to zeros, while the name is still
  // taken from the path and lowered.
  InitAppInfo(folder / "KLDUploader.EXE");
  EXPECT_EQ("0.0.0.0", AppInfo().AppVersion);
  EXPECT_EQ("klduploader.exe", AppInfo().AppExeName);
}

TEST_F(AppInfoTest, MalformedVersionBlockReportsZeroVersion) {
  test::ScratchFolder folder;
  const std::string copy = test::CopyWithDamagedVersionBlock(folder, "Damaged.Exe");
  // An empty path means the helper found no block to damage. Stopping here avoids testing an
  // undamaged copy by mistake.
  ASSERT_FALSE(copy.empty()) << "the executable's version block was not found";
  InitAppInfo(copy);
  EXPECT_EQ("0.0.0.0", AppInfo().AppVersion);
  EXPECT_EQ("damaged.exe", AppInfo().AppExeName);
}

TEST_F(AppInfoTest, ExecutableNameLowersOnlyAsciiCapitals) {
  // The escaped bytes above 127 must come through unchanged, whether or not they form valid UTF-8;
  // only A to Z are lowered.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/klduploader/KLDUploader.EXE", "klduploader.exe"},
      {"/opt/x/UP2DATE_V10.Bin", "up2date_v10.bin"},
      {"/opt/x/\xC3\x84RGER-\xC3\x96L.EXE", "\xC3\x84rger-\xC3\x96l.exe"},  // Ä and Ö stay
      {"/opt/x/K\xC9Y.EXE", "k\xC9y.exe"},  // a byte outside ASCII stays
      {"/opt/x/1234_+~.X", "1234_+~.x"},
  };
  for (const auto& [path, expected] : cases) {
    // Nothing exists at these paths, so only the name handling is exercised. NativePath turns "/"
    // into the platform's delimiter.
    InitAppInfo(test::NativePath(path));
    EXPECT_EQ(expected, AppInfo().AppExeName) << path;
  }
}

TEST_F(AppInfoTest, ConfigEntriesFollowTheBuilderEntries) {
  InitAppInfo("/opt/klduploader/klduploader");
  // Keys match without regard to case. The later upper-case set replaces the earlier entry in its
  // position and keeps the new spelling, and an empty value deletes the key, so two config lines
  // remain.
  SetAppInfoMisc("config-serverurl", "http://127.0.0.1/");
  SetAppInfoMisc("config-debug", "F");
  SetAppInfoMisc("config-outbox", "/srv/out/");
  SetAppInfoMisc("CONFIG-DEBUG", "T");   // replaces in place, spelled as set
  SetAppInfoMisc("config-outbox", "");   // removes
  std::vector<std::string> expected = kBuilderLines;
  expected.push_back("config-serverurl=http://127.0.0.1/");
  expected.push_back("CONFIG-DEBUG=T");
  EXPECT_EQ(expected, AppInfo().AppInfoMisc.Lines());
}

TEST_F(AppInfoTest, FillingAgainStartsFromTheBuilderEntries) {
  InitAppInfo("/opt/klduploader/klduploader");
  SetAppInfoMisc("config-debug", "T");
  // Both the misc entry and the field set through UpdateAppInfo must vanish at the second
  // InitAppInfo, which rebuilds rather than merges.
  UpdateAppInfo([](TAppInfo& info) { info.AppId = "set later"; });
  InitAppInfo("/opt/klduploader/klduploader");
  EXPECT_EQ(kBuilderLines, AppInfo().AppInfoMisc.Lines());
  EXPECT_EQ("", AppInfo().AppId);
}

TEST_F(AppInfoTest, FreeClearsEverything) {
  InitAppInfo(platform::ExecutablePath());
  SetAppInfoMisc("config-debug", "T");
  FreeAppInfo();
  const TAppInfo& info = AppInfo();
  // Every string field, including those filled from the executable, must be empty, and the misc
  // list must lose even the builder lines.
  for (const std::string* field : {&info.AppCode, &info.AppRelease, &info.AppVersion,
                                   &info.AppExeName, &info.AppSerial, &info.AppAreq, &info.AppId})
    EXPECT_EQ("", *field);
  EXPECT_EQ(0u, info.AppInfoMisc.Count());
}

// Configuration loading replaces entries while other threads read: a reader
// sees every change whole or not at all.
TEST_F(AppInfoTest, ReadersSeeAChangeWholeOrNotAtAll) {
  InitAppInfo("/opt/klduploader/klduploader");
  std::atomic<bool> done{false};
  std::thread writer([&done] {
    for (int n = 0; n < 2000; ++n) {
      UpdateAppInfo([n](TAppInfo& info) {
        info.AppInfoMisc.SetValue("config-a", std::to_string(n));
        info.AppInfoMisc.SetValue("config-b", std::to_string(n));
      });
    }
    done = true;
  });
  int reads = 0;
  int torn = 0;
  // The reads == 0 condition forces at least one read even if the writer is done before the loop
  // starts.
  while (!done || reads == 0) {
    // Takes a copy, so both values come from one snapshot; two separate AppInfo calls could
    // straddle an update.
    const TAppInfo info = AppInfo();
    if (info.AppInfoMisc.Value("config-a") != info.AppInfoMisc.Value("config-b")) ++torn;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  // After the join, the last update (n = 1999) must be the one visible.
  EXPECT_EQ(AppInfo().AppInfoMisc.Value("config-b"), "1999");
}

}  // namespace
}  // namespace kld
