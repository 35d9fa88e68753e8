// The installation check on a platform of test doubles, against a loopback
// server that answers as the core service: the report, the exit status and
// what the check leaves behind, for a working installation and for each way
// its configuration or its server can fail.

#include "service/installation_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/text_utils.h"
#include "common/app_info.h"
#include "platform/call_queue.h"
#include "platform/process.h"
#include "platform/isolated_registry.h"
#include "platform/service_test_support.h"
#include "service/refusing_installer.h"
#include "support/fake_clock.h"
#include "support/fixed_machine.h"
#include "support/loopback_server.h"
#include "support/scratch_folder.h"

namespace kld {
namespace {

namespace fs = std::filesystem;

// A SOAP answer to getServerVersion, with the version as its Result element and a text/xml content
// type.
std::string VersionAnswer(const std::string& version) {
  return test::HttpReply(
      "200 OK",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
      " xmlns:ns1=\"urn:lorvaServiceLib-coreService\"><SOAP-ENV:Body><ns1:getServerVersionResponse>"
      "<Result>" + version + "</Result></ns1:getServerVersionResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>",
      "Content-Type: text/xml; charset=utf-8\r\n");
}

using test::RefusingInstaller;

// The members are public so that the table of failures can arrange each case.
class InstallationCheckTest : public ::testing::Test {
 public:
  // Sets the program path for the application info. The report then names the configuration file
  // as that path plus ".config" and places OutBox and SentFiles in the same folder.
  InstallationCheckTest() { InitAppInfo(exe); }

  // Writes the configuration file from (element, text) pairs.
  void Configure(const std::vector<std::pair<std::string, std::string>>& settings) {
    std::string xml = "<?xml version=\"1.0\"?>\n<configuration>\n";
    // Values are inserted as they stand, so a case can pass XML character references such as
    // &#13;&#10;, which reach the check as control characters.
    for (const auto& [name, value] : settings) xml += "  <" + name + ">" + value + "</" + name + ">\n";
    folder.Write("klduploader.config", xml + "</configuration>\n");
  }

  void Check() {
    std::ostringstream out;
    // The report goes to a string stream, so both the whole text and its lines can be compared;
    // code stays -1 until Check has run.
    code = RunInstallationCheck(platform, out);
    report = out.str();
    lines = SplitLines(report);
  }

  bool Reports(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The line that starts with prefix, "" when there is none.
  std::string LineStarting(const std::string& prefix) const {
    // The first line that matches wins; rfind with position 0 only looks at the start of the line.
    for (const std::string& line : lines)
      if (line.rfind(prefix, 0) == 0) return line;
    return "";
  }

  test::ScratchFolder folder;
  // Initialized from folder, which is declared just above and so is constructed first.
  const std::string exe = folder / "klduploader";
  test::FakeClock clock{test::MakeTime(2026, 12, 8, 9, 0, 0, 0)};
  test::FixedMachine machine;
  platform::test::RecordingEventLog events;
  platform::test::RecordingStatusReporter status;
  test::IsolatedRegistry registry;
  RefusingInstaller installer;
  // The check starts no worker thread and no program: neither part is used.
  platform::MainThreadQueue mainQueue;
  // Built from the members declared above it; members are initialized in declaration order, so
  // this one must stay below everything it is given.
  const platform::Platform platform{clock,        machine,   events,
                                    status,       registry.Get(), installer,
                                    platform::FileSystemRoots{exe}, mainQueue,
                                    platform::SystemProgramLauncher(), {}};
  test::LoopbackServer server;
  int code = -1;
  std::string report;
  std::vector<std::string> lines;
};

// Every setting is echoed in file order, with its name as written. password, proxypass and
// Credentials show eight asterisks whatever their length, as for "secret" (6 characters) and
// "proxysecret" (11). An unknown element such as color is still listed.
TEST_F(InstallationCheckTest, AWorkingInstallationPrintsItsSettingsTheFoldersAndTheVersion) {
  server.EnqueueReply(VersionAnswer("7.4.1.2"));
  Configure({{"serverurl", server.Url("/app")},
             {"username", "user"},
             {"password", "secret"},
             {"proxypass", "proxysecret"},
             {"Credentials", "eJpzUL2gBrnWrG4LHS3KNKzLkG7EhL9nBQQIKSbBwp=="},
             {"color", "red"}});
  Check();
  EXPECT_EQ(code, kCheckPassed) << report;
  const std::string base = folder.Path();
  const std::vector<std::string> expected = {
      "KLDUploader 0.0.0.0 installation check of " + exe,
      "Configuration file: " + exe + ".config",
      "  serverurl = " + server.Url("/app"),
      "  username = user",
      "  password = ********",
      "  proxypass = ********",
      "  Credentials = ********",
      "  color = red",
      "Outbox: " + base + test::NativePath("/OutBox/") + " can be written",
      "Sent files: " + base + test::NativePath("/SentFiles/") + " can be written",
      "Core service: " + server.Url("/app/svc.php/core") + ", direct",
      "Server version: 7.4.1.2",
      "Verdict: OK, this installation can work (exit status 0)",
  };
  EXPECT_EQ(lines, expected);
  // proxysecret contains secret, so this one substring check covers both passwords.
  EXPECT_EQ(report.find("secret"), std::string::npos);
  const std::string head = server.LastRequest().head;
  // The check calls the core service at serverurl plus /svc.php/core and sends Basic
  // authentication built from username and password.
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /app/svc.php/core HTTP/1.1");
  EXPECT_NE(head.find("\r\nAuthorization: Basic " + Base64Encode("user:secret") + "\r\n"), std::string::npos);
  // The folders exist and hold nothing; nothing else was written.
  for (const char* name : {"OutBox", "SentFiles"}) {
    EXPECT_TRUE(fs::is_directory(folder / name)) << name;
    EXPECT_TRUE(fs::is_empty(folder / name)) << name;
  }
  EXPECT_FALSE(fs::exists(folder / "logs"));
  EXPECT_TRUE(events.Entries().empty());
}

TEST_F(InstallationCheckTest, TheRouteLineNamesProxyAndCertificateChecks) {
  // Both ports are unused, so the proxy refuses the connection and the check ends with status 69.
  // The route line is still printed, naming the proxy, the proxy user when proxyuseauth is T, and
  // the extra CA file.
  Configure({{"serverurl", "https://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/"},
             {"proxyserver", "127.0.0.1"},
             {"proxyport", std::to_string(test::UnusedPort())},
             {"proxyuser", "pu"},
             {"proxyuseauth", "T"},
             {"tlscafile", "/etc/kld/ca.pem"}});
  Check();
  const std::string route = LineStarting("Core service: ");
  EXPECT_NE(route.find("/svc.php/core, through the proxy 127.0.0.1:"), std::string::npos) << route;
  EXPECT_NE(route.find(" as pu, certificate checked also against /etc/kld/ca.pem"), std::string::npos) << route;
  EXPECT_EQ(code, kCheckServerUnavailable) << report;
  EXPECT_NE(LineStarting("FAILED: the proxy 127.0.0.1:").find("refused the connection"), std::string::npos) << report;
}

struct FailureCase {
  std::string name;
  std::function<void(InstallationCheckTest&)> arrange;
  int code;
  std::string failure;  // the beginning of the FAILED line; "{dir}" stands for the install folder
  bool serverCalled;
};

// Lets gtest print only the case name when it shows a parameter, instead of the raw bytes of the
// struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class InstallationCheckFailureTest : public InstallationCheckTest,
                                     public ::testing::WithParamInterface<FailureCase> {};

// The final verdict line depends only on the exit status. serverCalled records whether any
// connection reached the loopback server; OutboxBelowAFile shows that the server is still called
// when only the outbox fails.
TEST_P(InstallationCheckFailureTest, NamesTheCauseAndEndsWithItsExitStatus) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  Check();
  EXPECT_EQ(code, c.code) << report;
  // ReplaceAll puts the scratch folder's path in place of {dir}, and only the beginning of the
  // FAILED line is compared.
  EXPECT_NE(LineStarting("FAILED: " + ReplaceAll(c.failure, "{dir}", folder.Path())), "") << report;
  EXPECT_EQ(server.Connections() > 0, c.serverCalled) << report;
  ASSERT_FALSE(lines.empty());
  const std::string verdict = c.code == kCheckConfigUnusable
                                  ? "Verdict: FAILED, the configuration is unusable (exit status 78)"
                                  : "Verdict: FAILED, the server cannot be reached or answers with an error "
                                    "(exit status 69)";
  EXPECT_EQ(lines.back(), verdict);
  EXPECT_TRUE(events.Entries().empty()) << "the check writes no event log entry";
  EXPECT_FALSE(fs::exists(folder / "logs"));
}

// A URL on a port that nothing listens on, so the connection fails and nothing reaches the
// loopback server.
std::string UnusedUrl() { return "http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/"; }

// The last argument names each instantiated test after its case, so a failure reports NoFile or
// WrongPassword rather than an index.
INSTANTIATE_TEST_SUITE_P(
    Failures, InstallationCheckFailureTest,
    ::testing::Values(
        FailureCase{"NoFile", [](InstallationCheckTest&) {}, 78,
                    "the configuration file {dir}" + test::NativePath("/klduploader.config") + " does not exist", false},
        FailureCase{"MalformedFile",
                    [](InstallationCheckTest& t) { t.folder.Write("klduploader.config", "<configuration><serverurl>"); },
                    78, "the configuration file cannot be loaded (ELorvaConfigException: Error loading config file",
                    false},
        FailureCase{"EmptyServerUrl",
                    [](InstallationCheckTest& t) { t.Configure({{"serverurl", ""}, {"color", "red"}}); }, 78,
                    "serverurl is empty or missing, so the service cannot start (Exception: Invalid server address)", false},
        FailureCase{"ServerUrlWithALineBreak",
                    [](InstallationCheckTest& t) {
                      // The character references put a CR and an LF inside the URL, which the
                      // check rejects as a control character before connecting.
                      t.Configure({{"serverurl", t.server.Url("/app&#13;&#10;X-Injected: 1/")}});
                    },
                    78,
                    "serverurl holds a control character (a line break, a tab), so the service cannot start "
                    "(Exception: Invalid server address)",
                    false},
        FailureCase{"OutboxBelowAFile",
                    [](InstallationCheckTest& t) {
                      // The outbox path passes through a plain file, so the folder cannot be made;
                      // a version answer is queued because in this case the server is still
                      // called.
                      t.server.EnqueueReply(VersionAnswer("7"));
                      t.folder.Write("plain", "x");
                      t.Configure({{"serverurl", t.server.Url("/")}, {"outbox", t.folder / "plain/OutBox"}});
                    },
                    78, "the outbox {dir}" + test::NativePath("/plain/OutBox/") +
                        " cannot be written (EFileMoverError: Invalid or forbidden",
                    true},
        FailureCase{"NotAnHttpUrl", [](InstallationCheckTest& t) { t.Configure({{"serverurl", "ftp://127.0.0.1/"}}); },
                    78, "serverurl is not an http or https URL", false},
        FailureCase{"StoppedServer", [](InstallationCheckTest& t) { t.Configure({{"serverurl", UnusedUrl()}}); }, 69,
                    "the server 127.0.0.1:", false},
        FailureCase{"WrongPassword",
                    [](InstallationCheckTest& t) {
                      // A 401 answer gives status 69, with the account named as refused.
                      t.server.EnqueueReply(test::HttpReply("401 Unauthorized", "denied"));
                      t.Configure({{"serverurl", t.server.Url("/")}, {"username", "user"}, {"password", "wrong"}});
                    },
                    69, "the server refused the account", true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kld
