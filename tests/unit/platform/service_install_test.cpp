#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/text_utils.h"
#include "platform/process_info.h"
#include "platform/service_host.h"
#include "platform/service_test_support.h"
#include "platform/systemd_unit.h"
#include "support/scratch_folder.h"

namespace kld::platform {
namespace {

using test::FakeService;
using test::RecordingEventLog;
using test::RecordingStatusReporter;

struct RunResult {
  int code;
  std::string out;
  std::string err;
};

// Sets KLD_SYSTEMD_UNIT_DIR for the life of the object.
class ScopedUnitFolder {
 public:
  explicit ScopedUnitFolder(const std::string& folder) {
    setenv("KLD_SYSTEMD_UNIT_DIR", folder.c_str(), 1);
  }
  ~ScopedUnitFolder() { unsetenv("KLD_SYSTEMD_UNIT_DIR"); }
};

class ServiceInstallTest : public ::testing::Test {
 protected:
  ServiceInstallTest() : FUnitFolder(FScratch.Path()) {}

  RunResult Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"klduploader"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    ServiceApplicationOptions options;
    options.versionText = "klduploader 9.8.7.6";
    options.out = &out;
    options.err = &err;
    const int code = RunServiceApplication(
        static_cast<int>(words.size()), argv.data(),
        [this] {
          auto service = std::make_unique<FakeService>(ServicePlatform{&FEventLog, &FStatus},
                                                       test::FakeBehaviour{});
          FService = service.get();
          ++FCreated;
          return service;
        },
        options);
    return {code, out.str(), err.str()};
  }

  std::string UnitPath() const { return FScratch / "KLDUploader.service"; }
  bool UnitExists() const { return std::filesystem::exists(UnitPath()); }

  kld::test::ScratchFolder FScratch;
  ScopedUnitFolder FUnitFolder;
  RecordingEventLog FEventLog;
  RecordingStatusReporter FStatus;
  FakeService* FService = nullptr;  // valid only while Run creates it
  int FCreated = 0;
};

class InstallSpellingTest : public ServiceInstallTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(InstallSpellingTest, WritesTheUnitAndReportsIt) {
  const RunResult result = Run({GetParam()});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "Service KLDUploader installed (" + UnitPath() + ")\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(kld::test::ReadBytes(UnitPath()), SystemdUnitText(ExecutablePath()));
  EXPECT_FALSE(std::filesystem::exists(UnitPath() + ".tmp"));
  EXPECT_EQ(FCreated, 1);
  EXPECT_TRUE(FStatus.States().empty()) << "the service must not run";
}

INSTANTIATE_TEST_SUITE_P(Switches, InstallSpellingTest,
                         ::testing::Values("/install", "-INSTALL", "-Install", "/iNsTaLl"));

class UninstallSpellingTest : public ServiceInstallTest,
                              public ::testing::WithParamInterface<const char*> {};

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

struct SilentCase {
  std::vector<std::string> arguments;
  bool installedAfter;
};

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

INSTANTIATE_TEST_SUITE_P(Switches, SilentTest,
                         ::testing::Values(SilentCase{{"-install", "/silent"}, true},
                                           SilentCase{{"/SILENT", "-INSTALL"}, true},
                                           SilentCase{{"-Uninstall", "-Silent"}, false}));

TEST_F(ServiceInstallTest, InstallReplacesAnOlderUnit) {
  FScratch.Write("KLDUploader.service", "[Service]\nExecStart=/old/place/klduploader\nUser=nobody\n"
                                        "[Install]\nWantedBy=graphical.target\n");
  ASSERT_EQ(Run({"/install"}).code, 0);
  EXPECT_EQ(kld::test::ReadBytes(UnitPath()), SystemdUnitText(ExecutablePath()));
}

TEST_F(ServiceInstallTest, UninstallWithoutUnitFails) {
  const RunResult result = Run({"/uninstall"});
  EXPECT_NE(result.code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("could not be uninstalled"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(UnitPath()), std::string::npos) << result.err;
}

TEST_F(ServiceInstallTest, SilentDoesNotHideAFailure) {
  const RunResult result = Run({"/uninstall", "/silent"});
  EXPECT_NE(result.code, 0);
  EXPECT_NE(result.err.find("could not be uninstalled"), std::string::npos) << result.err;
}

TEST_F(ServiceInstallTest, InstallIntoAnUnusableFolderFails) {
  FScratch.Write("afile", "not a folder");
  ScopedUnitFolder unusable(FScratch / "afile/sub");
  const RunResult result = Run({"-install"});
  EXPECT_NE(result.code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("could not be installed"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(FScratch / "afile/sub"), std::string::npos) << result.err;
}

TEST_F(ServiceInstallTest, VersionAndHelpAnswerWithoutCreatingTheService) {
  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "klduploader 9.8.7.6\n");
  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* word : {"INSTALL", "UNINSTALL", "SILENT", "--version"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(FCreated, 0);
}

struct RefusedCase {
  std::vector<std::string> arguments;
  const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.arguments); }

class RefusedArgumentsTest : public ServiceInstallTest,
                             public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedArgumentsTest, EndWithUsageAndCodeTwo) {
  const RunResult result = Run(GetParam().arguments);
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(GetParam().reason), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Usage:"), std::string::npos) << result.err;
  EXPECT_EQ(FCreated, 0);
  EXPECT_FALSE(UnitExists());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedArgumentsTest,
    ::testing::Values(RefusedCase{{"--install"}, "Unknown argument: --install"},
                      RefusedCase{{"install"}, "Unknown argument: install"},
                      RefusedCase{{"/install", "/uninstall"}, "exclude each other"},
                      RefusedCase{{"/installer"}, "Unknown argument: /installer"}));

// The unit written by INSTALL is the packaging template with ExecStart filled.
TEST(SystemdUnitTest, TextIsThePackagingTemplateFilledIn) {
  const std::filesystem::path templatePath =
      std::filesystem::path(__FILE__).parent_path() / "../../../packaging/KLDUploader.service.in";
  const std::string templateText = kld::test::ReadBytes(templatePath.string());
  ASSERT_FALSE(templateText.empty()) << templatePath;
  EXPECT_EQ(SystemdUnitText("/opt/klduploader/klduploader"),
            ReplaceAll(templateText, "@KLD_EXEC_START@", "/opt/klduploader/klduploader"));
}

TEST(SystemdUnitTest, TextHoldsTheSettingsOfTheService) {
  const std::vector<std::string> lines = SplitLines(SystemdUnitText("/opt/klduploader/klduploader"));
  for (const char* expected :
       {"[Unit]", "Description=KLDUploader", "[Service]", "Type=notify",
        "ExecStart=/opt/klduploader/klduploader", "User=root", "Restart=on-failure",
        "RestartSec=30", "[Install]", "WantedBy=multi-user.target"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
}

struct ExecStartCase {
  const char* path;
  const char* expected;
};

void PrintTo(const ExecStartCase& c, std::ostream* os) { *os << c.path; }

class ExecStartTest : public ::testing::TestWithParam<ExecStartCase> {};

TEST_P(ExecStartTest, KeepsThePathLiteralForSystemd) {
  EXPECT_EQ(SystemdExecStart(GetParam().path), GetParam().expected);
}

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

TEST(SystemdUnitTest, FolderComesFromTheEnvironmentOrTheSystemDefault) {
  {
    ScopedUnitFolder folder("/tmp/units/");
    EXPECT_EQ(SystemdUnitFolder(), "/tmp/units");
    EXPECT_EQ(SystemdUnitPath(), "/tmp/units/KLDUploader.service");
    EXPECT_FALSE(ShouldRunSystemctl());
  }
  ScopedUnitFolder empty("");
  EXPECT_EQ(SystemdUnitFolder(), "/etc/systemd/system");
}

}  // namespace
}  // namespace kld::platform
