#include "reporting/report_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/exceptions.h"
#include "reporting/reporting_test_support.h"

namespace kld {
namespace {

using test::FakeMachine;
using test::MakeTime;
using test::ServiceAppInfo;

constexpr char kId[] = "err_vodizedazadad2_3.0.28.0_20261208.041502.1536";

std::optional<TReportedException> UploadFailed() {
  return TReportedException{"EAudioUploadError", "Upload failed"};
}

// The report of an upload failure on the fake machine, whole.
const char kUploadFailedReport[] =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"
    "<quorbelineErrorReport>\r\n"
    "  <message>Upload failed</message>\r\n"
    "  <class>EAudioUploadError</class>\r\n"
    "  <comment>Process</comment>\r\n"
    "  <error-uniqueid>err_vodizedazadad2_3.0.28.0_20261208.041502.1536</error-uniqueid>\r\n"
    "  <appid>\r\n"
    "    <appid>??" "?</appid>\r\n"  // split: "??<" would be a trigraph
    "    <apprel/>\r\n"
    "    <version>3.0.28.0</version>\r\n"
    "    <exename>klduploader</exename>\r\n"
    "    <serial/>\r\n"
    "    <areq/>\r\n"
    "    <ws1id>vodizedazadad2</ws1id>\r\n"
    "  </appid>\r\n"
    "  <misc>\r\n"
    "    <builderversion>17.0</builderversion>\r\n"
    "    <builderplatform>WIN32/x86</builderplatform>\r\n"
    "    <buildersettings>MG, Asrt, DbgInf</buildersettings>\r\n"
    "    <config-outbox>/var/out</config-outbox>\r\n"
    "  </misc>\r\n"
    "  <windows>\r\n"
    "    <version>Windows XP SP2</version>\r\n"
    "    <rcompany/>\r\n"
    "    <ruser>Ann Lee</ruser>\r\n"
    "    <pc>PC01</pc>\r\n"
    "    <un>ann</un>\r\n"
    "    <biosname/>\r\n"
    "  </windows>\r\n"
    "</quorbelineErrorReport>\r\n";

TEST(ErrorReportDocument, IsWrittenElementByElement) {
  FakeMachine machine;
  EXPECT_EQ(kUploadFailedReport,
            SerializeErrorReport(BuildErrorReport(UploadFailed(), "Process", kId, ServiceAppInfo(), machine)));
}

// Each case changes the inputs of the upload failure's report and names a
// run of lines that the report must hold.
struct DocumentCase {
  const char* what;
  std::function<void(std::optional<TReportedException>&, std::string& comment, TReportAppInfo&,
                     FakeMachine&)>
      change;
  std::string lines;
};

TEST(ErrorReportDocument, CarriesItsInputsByTheRules) {
  const DocumentCase cases[] = {
      {"no exception",
       [](auto& error, auto&, auto&, auto&) { error.reset(); },
       "<quorbelineErrorReport>\r\n  <message>-not an exception-</message>\r\n  <class>null</class>\r\n"
       "  <comment>Process</comment>\r\n"},
      {"no comment: no element",
       [](auto&, auto& comment, auto&, auto&) { comment.clear(); },
       "  <class>EAudioUploadError</class>\r\n  <error-uniqueid>"},
      {"an empty message: the empty form",
       [](auto& error, auto&, auto&, auto&) { error->Message.clear(); },
       "<quorbelineErrorReport>\r\n  <message/>\r\n"},
      {"a line break stays inside the content",
       [](auto& error, auto&, auto&, auto&) { error->Message = "first\r\nsecond"; },
       "  <message>first\r\nsecond</message>\r\n"},
      {"markup characters become entities",
       [](auto& error, auto&, auto&, auto&) { error->Message = "<a> & \"b\" 'c'"; },
       "  <message>&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos;</message>\r\n"},
      {"characters above 0x7F and bytes that are not UTF-8",
       [](auto&, auto& comment, auto&, auto&) { comment = "Uploading:/out/caf\xC3\xA9 \xE2\x82\xAC \xE9"; },
       "  <comment>Uploading:/out/caf&#xE9; &#x20AC; &#xE9;</comment>\r\n"},
      {"setting names lose blanks, colons and slashes; an empty name is left out",
       [](auto&, auto&, auto& app, auto&) {
         app.AppInfoMisc.Clear();
         app.AppInfoMisc.Add("config-Proxy Server: Port/Alt=p:8080");
         app.AppInfoMisc.Add(" :/=lost");
         app.AppInfoMisc.Add("config-a&b=x<y");
       },
       "  <misc>\r\n    <config-proxyserverportalt>p:8080</config-proxyserverportalt>\r\n"
       "    <config-a&amp;b>x&lt;y</config-a&amp;b>\r\n  </misc>\r\n"},
      {"no facts: the empty form",
       [](auto&, auto&, auto& app, auto&) { app.AppInfoMisc.Clear(); },
       "  </appid>\r\n  <misc/>\r\n  <windows>\r\n"},
      {"AppCode and AppRelease in the identity",
       [](auto&, auto&, auto& app, auto&) {
         app.AppCode = "ABC";
         app.AppRelease = "2";
         app.AppSerial = "S-1";
         app.AppAreq = "R";
       },
       "    <appid>ABC</appid>\r\n    <apprel>2</apprel>\r\n    <version>3.0.28.0</version>\r\n"
       "    <exename>klduploader</exename>\r\n    <serial>S-1</serial>\r\n    <areq>R</areq>\r\n"},
      {"a registered organisation",
       [](auto&, auto&, auto&, auto& machine) {
         machine.registry[FakeMachine::Key(test::kNtKey, "RegisteredOrganization")] = "Lee & Co";
       },
       "    <rcompany>Lee &amp; Co</rcompany>\r\n"},
  };
  for (const DocumentCase& c : cases) {
    std::optional<TReportedException> error = UploadFailed();
    std::string comment = "Process";
    TReportAppInfo app = ServiceAppInfo();
    FakeMachine machine;
    c.change(error, comment, app, machine);
    const std::string text = SerializeErrorReport(BuildErrorReport(error, comment, kId, app, machine));
    EXPECT_NE(std::string::npos, text.find(c.lines)) << c.what << "\n" << text;
  }
}

struct WindowsCase {
  const char* what;
  std::function<void(FakeMachine&)> change;
  std::string block;
};

TEST(ErrorReportDocument, WindowsBlockStopsAtTheFirstFactThatFails) {
  const WindowsCase cases[] = {
      {"every fact",
       [](FakeMachine&) {},
       "  <windows>\r\n    <version>Windows XP SP2</version>\r\n    <rcompany/>\r\n"
       "    <ruser>Ann Lee</ruser>\r\n    <pc>PC01</pc>\r\n    <un>ann</un>\r\n    <biosname/>\r\n"
       "  </windows>\r\n"},
      {"the version fails first: nothing",
       [](FakeMachine& m) { m.failing = "Version"; },
       "  <windows/>\r\n"},
      {"a service pack number that is not decimal",
       [](FakeMachine& m) {
         m.facts.major = 4;
         m.facts.minor = 0;
         m.registryNumbers[FakeMachine::Key("SYSTEM\\CurrentControlSet\\Control\\Windows", "CSDVersion")] =
             0x0A00;
       },
       "  <windows/>\r\n"},
      {"the registry fails: the version only",
       [](FakeMachine& m) { m.failing = "RegistryText"; },
       "  <windows>\r\n    <version>Windows XP SP2</version>\r\n  </windows>\r\n"},
      {"the computer name fails",
       [](FakeMachine& m) { m.failing = "ComputerName"; },
       "  <windows>\r\n    <version>Windows XP SP2</version>\r\n    <rcompany/>\r\n"
       "    <ruser>Ann Lee</ruser>\r\n  </windows>\r\n"},
      {"the user name fails",
       [](FakeMachine& m) { m.failing = "UserName"; },
       "  <windows>\r\n    <version>Windows XP SP2</version>\r\n    <rcompany/>\r\n"
       "    <ruser>Ann Lee</ruser>\r\n    <pc>PC01</pc>\r\n  </windows>\r\n"},
  };
  for (const WindowsCase& c : cases) {
    FakeMachine machine;
    c.change(machine);
    const std::string text =
        SerializeErrorReport(BuildErrorReport(UploadFailed(), "Process", kId, ServiceAppInfo(), machine));
    const size_t start = text.find("  <windows");
    ASSERT_NE(std::string::npos, start) << c.what;
    EXPECT_EQ(c.block + "</quorbelineErrorReport>\r\n", text.substr(start)) << c.what;
  }
}

struct IdCase {
  const char* what;
  std::function<void(TReportAppInfo&)> change;
  std::string id;
};

TEST(ReportIdOf, NamesTheApplicationVersionTimeAndSuffix) {
  const IdCase cases[] = {
      {"AppCode ??? uses AppId", [](TReportAppInfo&) {},
       "err_vodizedazadad2_3.0.28.0_20261208.041502.1536"},
      {"AppCode with AppRelease",
       [](TReportAppInfo& a) {
         a.AppCode = "ABC";
         a.AppRelease = "2";
       },
       "err_ABC2_3.0.28.0_20261208.041502.1536"},
      {"empty AppCode uses AppId", [](TReportAppInfo& a) { a.AppCode.clear(); },
       "err_vodizedazadad2_3.0.28.0_20261208.041502.1536"},
      {"empty AppCode and AppId use AppExeName",
       [](TReportAppInfo& a) {
         a.AppCode.clear();
         a.AppId.clear();
       },
       "err_klduploader_3.0.28.0_20261208.041502.1536"},
      {"AppCode ??? and no AppId use AppExeName", [](TReportAppInfo& a) { a.AppId.clear(); },
       "err_klduploader_3.0.28.0_20261208.041502.1536"},
      {"a serial follows the version", [](TReportAppInfo& a) { a.AppSerial = "S1"; },
       "err_vodizedazadad2_3.0.28.0_S1_20261208.041502.1536"},
  };
  for (const IdCase& c : cases) {
    TReportAppInfo app = ServiceAppInfo();
    c.change(app);
    EXPECT_EQ(c.id, ReportIdOf(app, MakeTime(2026, 12, 8, 4, 15, 2, 999), 1536)) << c.what;
  }
  EXPECT_EQ("err_vodizedazadad2_3.0.28.0_20260101.235959.1024",
            ReportIdOf(ServiceAppInfo(), MakeTime(2026, 1, 1, 23, 59, 59), 1024));
}

TEST(ReportSuffixOf, RoundsTheScaledFractionIntoFourDigits) {
  const double largestBelowOne = std::nextafter(1.0, 0.0);
  const std::pair<double, int> cases[] = {
      {0.0, 1024},  {0.25, 1280}, {0.5, 1536},  // 511.5 goes to the even 512
      {0.75, 1791}, {largestBelowOne, 2047},     // 767.25 rounds down
  };
  for (const auto& [fraction, suffix] : cases) {
    EXPECT_EQ(suffix, ReportSuffixOf(fraction)) << fraction;
  }
  for (int step = 0; step < 4096; ++step) {
    const int suffix = ReportSuffixOf(step / 4096.0);
    EXPECT_TRUE(suffix >= 1024 && suffix <= 2047) << step;
  }
}

TEST(ReportedExceptionOf, TakesTheSystemsClassNameOrTheCppType) {
  const TReportedException own = ReportedExceptionOf(EAudioUploadError("Upload failed"));
  EXPECT_EQ("EAudioUploadError", own.ClassName);
  EXPECT_EQ("Upload failed", own.Message);
  const TReportedException other = ReportedExceptionOf(std::runtime_error("disk gone"));
  EXPECT_EQ("std::runtime_error", other.ClassName);
  EXPECT_EQ("disk gone", other.Message);
}

}  // namespace
}  // namespace kld
