/*
 * Checks where the update and error-report URLs come from: the built-in defaults, or the variables
 * KLD_UPDATE_URL and KLD_ERRORREPORT_URL, which replace them. ServerURLsFrom takes a lookup
 * function, so most cases use a map instead of the process environment. The last test sets real
 * variables and reads them through ServerURLsFromEnvironment.
 */
#include "reporting/server_urls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "reporting/plain_http.h"
#include "support/test_system.h"

namespace kld {
namespace {

TEST(ServerURLs, BuiltInDefaultsNameReservedHostsOverPlainHttp) {
  const TUrlParts update = PlainHttpUrl(kUpdateURLDefault);
  EXPECT_EQ("/webupdate.php3?", update.target);
  const TUrlParts errors = PlainHttpUrl(kErrorReportURLDefault);
  EXPECT_EQ("/errorreport.php?id=", errors.target);
  for (const std::string& host : {update.host, errors.host}) {
    // Both default hosts must end in .invalid, a reserved name that never resolves; substr takes
    // the last 8 characters.
    EXPECT_EQ(".invalid", host.substr(host.size() - 8)) << host;
  }
}

TEST(ServerURLs, EnvironmentVariablesReplaceTheDefaults) {
  struct Case {
    std::map<std::string, std::string> environment;
    TServerURLs urls;
  };
  const std::string update = "http://127.0.0.1:8080/webupdate.php3?";
  const std::string errors = "http://127.0.0.1:8081/errorreport.php?id=";
  // A variable set to an empty string counts as unset, so the default stays.
  const Case cases[] = {
      {{}, {kUpdateURLDefault, kErrorReportURLDefault}},
      {{{"KLD_UPDATE_URL", update}}, {update, kErrorReportURLDefault}},
      {{{"KLD_ERRORREPORT_URL", errors}}, {kUpdateURLDefault, errors}},
      {{{"KLD_UPDATE_URL", update}, {"KLD_ERRORREPORT_URL", errors}}, {update, errors}},
      {{{"KLD_UPDATE_URL", ""}, {"KLD_ERRORREPORT_URL", ""}}, {kUpdateURLDefault, kErrorReportURLDefault}},
  };
  for (const Case& c : cases) {
    const TServerURLs urls = ServerURLsFrom([&c](const std::string& name) -> std::optional<std::string> {
      const auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    });
    EXPECT_EQ(c.urls.UpdateURL, urls.UpdateURL);
    EXPECT_EQ(c.urls.ErrorReportURL, urls.ErrorReportURL);
  }
}

TEST(ServerURLs, AreReadFromTheProcessEnvironment) {
  test::SetEnvironment("KLD_UPDATE_URL", "http://127.0.0.1:9/webupdate.php3?");
  test::UnsetEnvironment("KLD_ERRORREPORT_URL");
  const TServerURLs urls = ServerURLsFromEnvironment();
  // The variable is unset right after the read, before any check, so a failing EXPECT cannot leave
  // it set for later tests.
  test::UnsetEnvironment("KLD_UPDATE_URL");
  EXPECT_EQ("http://127.0.0.1:9/webupdate.php3?", urls.UpdateURL);
  EXPECT_EQ(kErrorReportURLDefault, urls.ErrorReportURL);
}

}  // namespace
}  // namespace kld
