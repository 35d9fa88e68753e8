/*
 * Drives the program entry through its command-line switches (install, uninstall, silent, check,
 * version, help) against a systemd unit installer that writes into a scratch folder, then checks
 * the unit text, its quoting of paths, the choice of unit folder and the signal state systemctl is
 * started with. The fixture's RunWith builds argv, the options and a Platform of test doubles,
 * calls RunServiceApplication and captures its exit code and both output streams. The service
 * factory counts what it creates, so tests can show which switches build the service object.
 * Parameterized suites repeat each case over several switch spellings.
 */
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/text_utils.h"
#include "platform/platform.h"
#include "platform/posix/systemd_unit.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/registry_test_support.h"
#include "platform/service_host.h"
#include "platform/service_test_support.h"
#include "support/scratch_folder.h"

namespace kld::platform {
namespace {

using test::FakeService;
using test::RecordingEventLog;
using test::RecordingStatusReporter;

// What one call of the program entry gave back: its exit code and the text it wrote to the out and
// err streams.
struct RunResult {
  int code;
  std::string out;
  std::string err;
};

// The program entry with a platform of test doubles whose installer writes
// the unit into a scratch folder and runs no systemctl.
class ServiceInstallTest : public ::testing::Test {
 protected:
  // Uses the fixture's installer, whose empty systemctl entry means no systemctl runs.
  RunResult Run(const std::vector<std::string>& arguments) { return RunWith(FInstaller, arguments); }

  // Any installer can be passed, so a test can place the unit somewhere unusable while the rest of
  // the platform stays the same.
  RunResult RunWith(ServiceInstaller& installer, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"klduploader"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The strings are not const, so data() yields the char* that argv needs; words is not resized
    // after this loop, so the pointers stay valid for the whole call.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    ServiceApplicationOptions options;
    options.versionText = "klduploader 9.8.7.6";
    options.out = &out;
    options.err = &err;
    // Counted once per run that starts modules; --version and --help each count one, the check
    // none.
    options.startModules = [this] { ++FModulesStarted; };
    // Read at each run, so a test sets FCheck before calling Run; while it is null, help leaves
    // out CHECK and the check switches are refused as unknown.
    options.check = FCheck;
    options.checkHelp = "test this installation";
    options.writableFolders = [this] { return WritableFolders(); };
    // Built anew for each run so that the installer argument is the only part that changes between
    // calls.
    const Platform platform{SystemClock(),   FRegistry.Machine(), FEventLog,
                            FStatus,         FRegistry.Get(),     installer,
                            FileSystemRoots{ExecutablePath()},    MainQueue(),
                            SystemProgramLauncher(),              {}};
    const int code = RunServiceApplication(
        static_cast<int>(words.size()), argv.data(), platform,
        [this] {
          // Called only when the program decides to build the service, so FCreated tells which
          // switches build it; the program owns the object, so FService dangles once the call has
          // returned.
          auto service = std::make_unique<FakeService>(ServicePlatform{&FEventLog, &FStatus},
                                                       test::FakeBehaviour{});
          FService = service.get();
          ++FCreated;
          return service;
        },
        options);
    // The streams are read only after the call has returned, so they hold everything the program
    // wrote.
    return {code, out.str(), err.str()};
  }

  // The installer of the fixture is placed in the scratch folder, so this is where it writes the
  // unit.
  std::string UnitPath() const { return FScratch / "KLDUploader.service"; }
  // The folders the program names for the unit: two missing ones, one of
  // them below another missing one, and one that exists.
  std::vector<std::string> WritableFolders() const {
    return {FScratch / "app/logs/", FScratch / "dictations/out box", FScratch.Path()};
  }
  // What the program is expected to hand the installer; tests compare the written unit with the
  // text generated from it.
  ServiceRegistration Registration() const { return {ExecutablePath(), WritableFolders()}; }
  bool UnitExists() const { return std::filesystem::exists(UnitPath()); }

  kld::test::ScratchFolder FScratch;
  // Declared after FScratch, and members are built in declaration order, so the scratch path
  // already exists when the installer is made.
  SystemdUnitInstaller FInstaller{{FScratch.Path(), ""}};
  kld::test::ScratchRegistry FRegistry;
  RecordingEventLog FEventLog;
  RecordingStatusReporter FStatus;
  FakeService* FService = nullptr;  // valid only while Run creates it
  int FCreated = 0;
  int FModulesStarted = 0;
  // The program's check; null: the program offers none.
  std::function<int(std::ostream&)> FCheck;
};

class InstallSpellingTest : public ServiceInstallTest,
                            public ::testing::WithParamInterface<const char*> {};

// Besides writing the exact unit, an install builds the service object once but never runs it (no
// status reported), leaves no .tmp file beside the unit and creates every writable folder.
TEST_P(InstallSpellingTest, WritesTheUnitAndReportsIt) {
  const RunResult result = Run({GetParam()});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "Service KLDUploader installed (" + UnitPath() + ")\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(kld::test::ReadBytes(UnitPath()), SystemdUnitText(Registration()));
  EXPECT_FALSE(std::filesystem::exists(UnitPath() + ".tmp"));
  for (const std::string& folder : WritableFolders()) {
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder << " was not created";
  }
  EXPECT_EQ(FCreated, 1);
  EXPECT_TRUE(FStatus.States().empty()) << "the service must not run";
}

// The switches take either a "/" or a "-" prefix and letters in any case.
INSTANTIATE_TEST_SUITE_P(Switches, InstallSpellingTest,
                         ::testing::Values("/install", "-INSTALL", "-Install", "/iNsTaLl"));

class UninstallSpellingTest : public ServiceInstallTest,
                              public ::testing::WithParamInterface<const char*> {};

// Installs first so that the uninstall finds a unit; ASSERT ends the test if that setup fails.
TEST_P(UninstallSpellingTest, RemovesTheUnitAndReportsIt) {
  ASSERT_EQ(Run({"/install"}).code, 0);
  const RunResult result = Run({GetParam()});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "Service KLDUploader uninstalled (" + UnitPath() + ")\n");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(UnitExists());
  EXPECT_TRUE(FStatus.States().empty()) << "the service must not run";
}

INSTANTIATE_TEST_SUITE_P(Switches, UninstallSpellingTest,
                         ::testing::Values("/uninstall", "-UNINSTALL", "-Uninstall"));

// installedAfter false marks an uninstall case, which needs a unit installed beforehand.
struct SilentCase {
  std::vector<std::string> arguments;
  bool installedAfter;
};

// Lets gtest name a failing case by its arguments instead of by raw bytes.
void PrintTo(const SilentCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.arguments); }

class SilentTest : public ServiceInstallTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentTest, PrintsNothingOnSuccess) {
  if (!GetParam().installedAfter) {
    ASSERT_EQ(Run({"-install"}).code, 0);
  }
  const RunResult result = Run(GetParam().arguments);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(UnitExists(), GetParam().installedAfter);
}

// /silent is accepted before or after the action.
INSTANTIATE_TEST_SUITE_P(Switches, SilentTest,
                         ::testing::Values(SilentCase{{"-install", "/silent"}, true},
                                           SilentCase{{"/SILENT", "-INSTALL"}, true},
                                           SilentCase{{"-Uninstall", "-Silent"}, false}));

TEST_F(ServiceInstallTest, InstallReplacesAnOlderUnit) {
  // A unit with other settings is already in place; the install must replace its whole text, not
  // merge with it.
  FScratch.Write("KLDUploader.service", "[Service]\nExecStart=/old/place/klduploader\nUser=nobody\n"
                                        "[Install]\nWantedBy=graphical.target\n");
  ASSERT_EQ(Run({"/install"}).code, 0);
  EXPECT_EQ(kld::test::ReadBytes(UnitPath()), SystemdUnitText(Registration()));
}

// With no unit present, the uninstall fails with a nonzero code, prints nothing on out and names
// the unit path on err.
TEST_F(ServiceInstallTest, UninstallWithoutUnitFails) {
  const RunResult result = Run({"/uninstall"});
  EXPECT_NE(result.code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("could not be uninstalled"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(UnitPath()), std::string::npos) << result.err;
}

// /silent hides only the success message; a failure still reaches err.
TEST_F(ServiceInstallTest, SilentDoesNotHideAFailure) {
  const RunResult result = Run({"/uninstall", "/silent"});
  EXPECT_NE(result.code, 0);
  EXPECT_NE(result.err.find("could not be uninstalled"), std::string::npos) << result.err;
}

TEST_F(ServiceInstallTest, InstallIntoAnUnusableFolderFails) {
  FScratch.Write("afile", "not a folder");
  // The installer's folder lies below a regular file, so it cannot be created; the error must name
  // that folder.
  SystemdUnitInstaller unusable({FScratch / "afile/sub", ""});
  const RunResult result = RunWith(unusable, {"-install"});
  EXPECT_NE(result.code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("could not be installed"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(FScratch / "afile/sub"), std::string::npos) << result.err;
}

// Two runs, one per switch, account for FModulesStarted being 2; neither run creates the service.
TEST_F(ServiceInstallTest, VersionAndHelpAnswerWithoutCreatingTheService) {
  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "klduploader 9.8.7.6\n");
  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* word : {"INSTALL", "UNINSTALL", "SILENT", "--version"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(help.out.find("CHECK"), std::string::npos) << "no check offered";
  EXPECT_EQ(FCreated, 0);
  EXPECT_EQ(FModulesStarted, 2);
}

class CheckSpellingTest : public ServiceInstallTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CheckSpellingTest, RunsTheCheckAloneAndEndsWithItsCode) {
  int checks = 0;
  // Returns 69, a code the program does not use itself, so the exit code proves it came from the
  // check.
  FCheck = [&](std::ostream& out) {
    ++checks;
    out << "report\n";
    return 69;
  };
  const RunResult result = Run({GetParam()});
  EXPECT_EQ(result.code, 69);
  EXPECT_EQ(result.out, "report\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(FModulesStarted, 0) << "the check starts no module";
  EXPECT_EQ(FCreated, 0);
  EXPECT_TRUE(FStatus.States().empty());
  EXPECT_FALSE(UnitExists());
}

// The double-dash form is accepted here, unlike for install, where --install is refused.
INSTANTIATE_TEST_SUITE_P(Switches, CheckSpellingTest,
                         ::testing::Values("--check", "/CHECK", "-check", "/Check", "--CHECK"));

TEST_F(ServiceInstallTest, HelpListsTheCheckWhenOffered) {
  FCheck = [](std::ostream&) { return 0; };
  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find(" --check\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("  CHECK      test this installation\n"), std::string::npos) << help.out;
  // Help wins when both are given: the check is not run and the output equals that of --help
  // alone.
  const RunResult helpFirst = Run({"--check", "--help"});
  EXPECT_EQ(helpFirst.code, 0);
  EXPECT_EQ(helpFirst.out, help.out);
}

TEST_F(ServiceInstallTest, AFailureEscapingTheCheckIsNamed) {
  // An exception escaping the check gives exit code 1, with the report written to out rather than
  // err.
  FCheck = [](std::ostream&) -> int { throw Exception("broken"); };
  const RunResult result = Run({"--check"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out, "The check failed: Exception: broken\n");
}

TEST_F(ServiceInstallTest, TheCheckDoesNotMixWithRegistration) {
  int checks = 0;
  // Were the check run, it would return 1, so exit code 2 shows that the refusal came first.
  FCheck = [&](std::ostream&) { return ++checks; };
  for (const char* other : {"/install", "-uninstall"}) {
    const RunResult result = Run({"--check", other});
    EXPECT_EQ(result.code, 2) << other;
    EXPECT_NE(result.err.find("CHECK cannot be combined with INSTALL or UNINSTALL"), std::string::npos)
        << result.err;
  }
  EXPECT_EQ(checks, 0);
  EXPECT_FALSE(UnitExists());
}

struct RefusedCase {
  std::vector<std::string> arguments;
  const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.arguments); }

class RefusedArgumentsTest : public ServiceInstallTest,
                             public ::testing::WithParamInterface<RefusedCase> {};

// Each refusal ends with code 2 and the usage on err, before any service is built or unit written.
TEST_P(RefusedArgumentsTest, EndWithUsageAndCodeTwo) {
  const RunResult result = Run(GetParam().arguments);
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(GetParam().reason), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Usage:"), std::string::npos) << result.err;
  EXPECT_EQ(FCreated, 0);
  EXPECT_FALSE(UnitExists());
}

// Only exact switch words count (/installer is refused), install has no double-dash form, and the
// check switches are unknown because this fixture offers no check.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedArgumentsTest,
    ::testing::Values(RefusedCase{{"--install"}, "Unknown argument: --install"},
                      RefusedCase{{"install"}, "Unknown argument: install"},
                      RefusedCase{{"/install", "/uninstall"}, "exclude each other"},
                      RefusedCase{{"/installer"}, "Unknown argument: /installer"},
                      RefusedCase{{"--check"}, "Unknown argument: --check"},
                      RefusedCase{{"/check"}, "Unknown argument: /check"}));

// A folder that cannot be created fails the install before the unit is
// written, naming the folder; folders created before it stay.
TEST_F(ServiceInstallTest, InstallFailsOnAFolderThatCannotBeCreated) {
  // A regular file stands where a folder's parent should be, so creating "afile/outbox" fails with
  // ENOTDIR.
  FScratch.Write("afile", "not a folder");
  SystemdUnitInstaller installer({FScratch.Path(), ""});
  try {
    // The folders are created in the order given: "first" exists before the failing one is tried,
    // and it is not removed afterwards.
    installer.Install({ExecutablePath(), {FScratch / "first", FScratch / "afile/outbox"}});
    ADD_FAILURE() << "installed";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(), "cannot create the folder " + (FScratch / "afile/outbox") + ": Not a directory");
  }
  EXPECT_TRUE(std::filesystem::is_directory(FScratch / "first"));
  EXPECT_FALSE(UnitExists());
}

// The folders of the default configuration of /opt/klduploader/.
const ServiceRegistration kOptRegistration{
    "/opt/klduploader/klduploader",
    {"/opt/klduploader/logs/", "/opt/klduploader/OutBox", "/opt/klduploader/SentFiles"}};

// Checks that each setting is present, not the order of the lines; only the ReadWritePaths lines
// are checked for order below.
TEST(SystemdUnitTest, TextHoldsTheSettingsOfTheService) {
  const std::vector<std::string> lines = SplitLines(SystemdUnitText(kOptRegistration));
  for (const char* expected :
       {"[Unit]", "Description=KLDUploader", "[Service]", "Type=notify",
        "ExecStart=/opt/klduploader/klduploader", "User=root", "KillMode=process", "Restart=on-failure",
        "RestartSec=30", "RestartPreventExitStatus=78", "TimeoutStopSec=30", "NoNewPrivileges=yes",
        "ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes",
        "CapabilityBoundingSet=CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH CAP_FOWNER",
        "SystemCallFilter=@system-service", "[Install]",
        "WantedBy=multi-user.target"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
  // Exactly the service's folders are writable, in the order given.
  std::vector<std::string> writable;
  for (const std::string& line : lines) {
    // rfind with position 0 only matches at the start, so this picks the lines that begin with the
    // key.
    if (line.rfind("ReadWritePaths", 0) == 0) writable.push_back(line);
  }
  // The trailing slash of the logs folder is dropped in the unit.
  EXPECT_EQ(writable, (std::vector<std::string>{"ReadWritePaths=/opt/klduploader/logs",
                                                "ReadWritePaths=/opt/klduploader/OutBox",
                                                "ReadWritePaths=/opt/klduploader/SentFiles"}));
  // No restart after the exit code of a configuration that cannot be used.
  const std::string prevent = "RestartPreventExitStatus=" + std::to_string(kServiceExitConfigFailure);
  // Ties the unit to the constant: the list above expects 78, so the constant must be 78 as well.
  EXPECT_NE(std::find(lines.begin(), lines.end(), prevent), lines.end());
}

// systemd's own reader finds nothing to refuse in the unit (it warns about a
// setting it does not know or cannot parse, and ignores it).
TEST(SystemdUnitTest, SystemdAcceptsEverySetting) {
  const std::string analyze = "/usr/bin/systemd-analyze";
  // The check needs the real systemd-analyze, so the test is skipped where it is not installed.
  if (!std::filesystem::exists(analyze)) GTEST_SKIP() << "no " << analyze;
  kld::test::ScratchFolder folder("kld-unit");
  // The folder names with a space, a percent sign and double quotes exercise the quoting against
  // systemd's own parser.
  const std::string unit = folder.Write(
      "KLDUploader.service",
      SystemdUnitText({"/bin/true", {folder / "logs", folder / "out box", folder / "100% \"sent\""}}));
  std::string output;
  // Passing requires both a zero exit code and no output at all, since warnings only show up as
  // output.
  const int code = RunCaptured({analyze, "verify", unit}, output);
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(output, "");
}

struct ExecStartCase {
  const char* path;
  const char* expected;
};

void PrintTo(const ExecStartCase& c, std::ostream* os) { *os << c.path; }

class ExecStartTest : public ::testing::TestWithParam<ExecStartCase> {};

TEST_P(ExecStartTest, KeepsThePathLiteralForSystemd) {
  // A plain path is kept as it is; a space, quote, backslash or apostrophe wraps it in double
  // quotes with backslash escapes; % becomes %% and $ becomes $$.
  EXPECT_EQ(SystemdExecStart(GetParam().path), GetParam().expected);
}

TEST(SystemdUnitTest, NamesEachFolderOnce) {
  const std::vector<std::string> lines =
      SplitLines(SystemdUnitText({"/opt/kld/klduploader", {"/srv/out/", "/srv/out", "/srv/sent", "/srv/out//"}}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ReadWritePaths=/srv/out"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ReadWritePaths=/srv/sent"), 1);
}

TEST(SystemdUnitTest, AFolderWithALineBreakIsRefused) {
  // A line break would split the unit line in two, so the folder is refused with EOSError instead
  // of being written.
  EXPECT_THROW(SystemdUnitText({"/opt/kld/klduploader", {"/srv/out\nbox"}}), EOSError);
}

struct ReadWritePathCase {
  const char* folder;
  const char* expected;
};

void PrintTo(const ReadWritePathCase& c, std::ostream* os) { *os << c.folder; }

class ReadWritePathTest : public ::testing::TestWithParam<ReadWritePathCase> {};

TEST_P(ReadWritePathTest, KeepsTheFolderLiteralForSystemd) {
  EXPECT_EQ(SystemdReadWritePath(GetParam().folder), GetParam().expected);
}

// Unlike ExecStart, ReadWritePaths keeps $ as it is; % is still doubled, and a relative folder
// gets a leading "/".
INSTANTIATE_TEST_SUITE_P(
    Folders, ReadWritePathTest,
    ::testing::Values(
        ReadWritePathCase{"/opt/klduploader/logs/", "/opt/klduploader/logs"},
        ReadWritePathCase{"/srv/dictations/out", "/srv/dictations/out"},
        ReadWritePathCase{"/", "/"},
        // The unit runs the service in "/".
        ReadWritePathCase{"OutBox", "/OutBox"},
        ReadWritePathCase{"/srv/out box/", "\"/srv/out box\""},
        ReadWritePathCase{"/srv/100%/out", "/srv/100%%/out"},
        ReadWritePathCase{"/srv/$HOME/out", "/srv/$HOME/out"},
        ReadWritePathCase{"/srv/a\"b/out", "\"/srv/a\\\"b/out\""},
        ReadWritePathCase{"/srv/a\\b/out", "\"/srv/a\\\\b/out\""},
        ReadWritePathCase{"/srv/it's/out", "\"/srv/it's/out\""}));

INSTANTIATE_TEST_SUITE_P(
    Paths, ExecStartTest,
    ::testing::Values(
        ExecStartCase{"/opt/klduploader/klduploader", "/opt/klduploader/klduploader"},
        ExecStartCase{"/opt/kld uploader/klduploader", "\"/opt/kld uploader/klduploader\""},
        ExecStartCase{"/opt/100%/klduploader", "/opt/100%%/klduploader"},
        ExecStartCase{"/opt/$HOME/klduploader", "/opt/$$HOME/klduploader"},
        ExecStartCase{"/opt/a\"b c/klduploader", "\"/opt/a\\\"b c/klduploader\""},
        ExecStartCase{"/opt/a\\b/klduploader", "\"/opt/a\\\\b/klduploader\""},
        ExecStartCase{"/opt/it's/klduploader", "\"/opt/it's/klduploader\""}));

// The label names each instance in the test output; folder and systemctl are the expected place.
struct PlaceCase {
  const char* label;
  std::string unitFolderOverride;  // the value of KLD_SYSTEMD_UNIT_DIR
  bool systemdRunning;
  std::string folder;
  std::string systemctl;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.label; }

class SystemdUnitPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(SystemdUnitPlaceTest, FolderComesFromTheEnvironmentOrTheSystemDefault) {
  const PlaceCase& c = GetParam();
  // An override drops its trailing slash and runs no systemctl; the default folder gets systemctl
  // only when systemd is running.
  const SystemdUnitPlace place = SystemdUnitPlaceFor(c.unitFolderOverride, c.systemdRunning);
  EXPECT_EQ(place.folder, c.folder);
  EXPECT_EQ(place.systemctl, c.systemctl);
  // The unit path is the place folder joined with "/KLDUploader.service".
  EXPECT_EQ(SystemdUnitInstaller(place).UnitPath(), c.folder + "/KLDUploader.service");
}

INSTANTIATE_TEST_SUITE_P(
    Places, SystemdUnitPlaceTest,
    ::testing::Values(
        PlaceCase{"Overridden", "/tmp/units/", true, "/tmp/units", ""},
        PlaceCase{"DefaultWithSystemd", "", true, "/etc/systemd/system", "systemctl"},
        PlaceCase{"DefaultWithoutSystemd", "", false, "/etc/systemd/system", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// Blocks the stop signals and ignores SIGHUP in the calling thread for the
// life of the object, as a running service does.
class ServiceSignalState {
 public:
  // Keeps the previous mask and SIGHUP disposition so that the destructor can restore them.
  ServiceSignalState() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // pthread_sigmask changes only the calling thread's mask, which is the one a child spawned
    // from this thread inherits.
    pthread_sigmask(SIG_BLOCK, &stop, &FOldMask);
    FOldHangup = ::signal(SIGHUP, SIG_IGN);
  }
  // Undoes the two changes in the reverse order of the constructor.
  ~ServiceSignalState() {
    ::signal(SIGHUP, FOldHangup);
    pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
  }

 private:
  sigset_t FOldMask;
  sighandler_t FOldHangup;
};

// A systemctl that records its arguments and its signal state, and ends
// with the given exit code. The shell reads its own status with built-in
// commands only: it changes its mask while it waits for a child.
std::string WriteSystemctlStub(const kld::test::ScratchFolder& folder, int exitCode) {
  // Appends to "<stub>.log", so several runs of the stub pile up in one file, each one a line of
  // arguments followed by its SigBlk and SigIgn lines.
  const std::string stub = folder.Write(
      "systemctl",
      "#!/bin/sh\n"
      "{ echo \"$*\"\n"
      "  while read -r line; do case $line in SigBlk:*|SigIgn:*) echo \"$line\";; esac; done\n"
      "} < /proc/$$/status >> \"$0.log\"\n"
      "exit " + std::to_string(exitCode) + "\n");
  ::chmod(stub.c_str(), 0755);
  return stub;
}

// What the stub recorded for one run: its arguments, the signals it had
// blocked and those it ignored (from /proc/<pid>/status).
struct SystemctlRun {
  std::string arguments;
  uint64_t blocked = 0;
  uint64_t ignored = 0;
};

// A line that is not empty and not a status line starts a new run, and the status lines fill in
// the latest run. The masks are hexadecimal, with bit n-1 standing for signal n. substr(7) skips
// the seven-character key, and stoull skips the tab after it; status lines that come before any
// run are ignored.
std::vector<SystemctlRun> ReadSystemctlLog(const std::string& path) {
  std::vector<SystemctlRun> runs;
  for (const std::string& line : SplitLines(kld::test::ReadBytes(path))) {
    if (line.rfind("SigBlk:", 0) == 0 && !runs.empty()) {
      runs.back().blocked = std::stoull(line.substr(7), nullptr, 16);
    } else if (line.rfind("SigIgn:", 0) == 0 && !runs.empty()) {
      runs.back().ignored = std::stoull(line.substr(7), nullptr, 16);
    } else if (!line.empty()) {
      runs.push_back({line});
    }
  }
  return runs;
}

// Install and uninstall run while SIGTERM and SIGINT are blocked and SIGHUP is ignored, so the
// installer must reset both for each systemctl it starts.
TEST(SystemdUnitInstallerTest, RunsSystemctlWithACleanSignalState) {
  kld::test::ScratchFolder folder;
  const std::string systemctl = WriteSystemctlStub(folder, 0);
  SystemdUnitInstaller installer({folder.Path(), systemctl});
  {
    const ServiceSignalState state;
    // Install and Uninstall both return the path of the unit they wrote or removed.
    EXPECT_EQ(installer.Install({"/opt/klduploader/klduploader", {}}), installer.UnitPath());
    EXPECT_EQ(installer.Uninstall(), installer.UnitPath());
  }
  const std::vector<SystemctlRun> runs = ReadSystemctlLog(systemctl + ".log");
  std::vector<std::string> arguments;
  for (const SystemctlRun& run : runs) {
    arguments.push_back(run.arguments);
    EXPECT_EQ(run.blocked, 0u) << run.arguments;
    // Signals 1 to 31; glibc's spawn itself leaves its two internal
    // signals (32 and 33) ignored in every child.
    EXPECT_EQ(run.ignored & 0x7FFFFFFFu, 0u) << run.arguments;
  }
  // An install runs daemon-reload then enable; an uninstall runs disable then daemon-reload, and
  // the unit is gone afterwards.
  EXPECT_EQ(arguments, (std::vector<std::string>{"daemon-reload", "enable KLDUploader.service",
                                                 "disable KLDUploader.service", "daemon-reload"}));
  EXPECT_FALSE(std::filesystem::exists(installer.UnitPath()));
}

TEST(SystemdUnitInstallerTest, SystemctlThatFailsOrIsMissingFailsTheInstall) {
  kld::test::ScratchFolder folder;
  // A stub that exits with 1 shows up in the message as status 256, the raw wait status with the
  // exit code shifted left by 8.
  const std::string failing = WriteSystemctlStub(folder, 1);
  // Starting this path fails with ENOENT, so its message names the file as missing instead of
  // giving a status.
  const std::string missing = folder / "no-such-systemctl";
  const struct {
    std::string systemctl;
    std::string message;
  } cases[] = {{failing, failing + " daemon-reload failed (status 256)"},
               {missing, "cannot run " + missing + " daemon-reload: No such file or directory"}};
  // Both cases fail on the first step, daemon-reload, before enable would run.
  for (const auto& c : cases) {
    SystemdUnitInstaller installer({folder.Path(), c.systemctl});
    try {
      installer.Install({"/opt/klduploader/klduploader", {}});
      ADD_FAILURE() << "no exception for " << c.systemctl;
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace kld::platform
