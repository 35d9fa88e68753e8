#include "reporting/server_urls.h"

#include <gtest/gtest.h>

#include "reporting/plain_http.h"

namespace kld {
namespace {

TEST(ServerURLs, BuiltInDefaultsNameReservedHostsOverPlainHttp) {
  const TUrlParts update = PlainHttpUrl(kUpdateURLDefault);
  EXPECT_EQ("/webupdate.php3?", update.target);
  const TUrlParts errors = PlainHttpUrl(kErrorReportURLDefault);
  EXPECT_EQ("/errorreport.php?id=", errors.target);
  for (const std::string& host : {update.host, errors.host}) {
    EXPECT_EQ(".invalid", host.substr(host.size() - 8)) << host;
  }
}

TEST(ServerURLs, OverridesReplaceTheDefaults) {
  struct Case {
    platform::ServerOverrides overrides;
    TServerURLs urls;
  };
  const std::string update = "http://127.0.0.1:8080/webupdate.php3?";
  const std::string errors = "http://127.0.0.1:8081/errorreport.php?id=";
  const Case cases[] = {
      {{}, {kUpdateURLDefault, kErrorReportURLDefault}},
      {{update, ""}, {update, kErrorReportURLDefault}},
      {{"", errors}, {kUpdateURLDefault, errors}},
      {{update, errors}, {update, errors}},
  };
  for (const Case& c : cases) {
    const TServerURLs urls = ServerURLsFrom(c.overrides);
    EXPECT_EQ(c.urls.UpdateURL, urls.UpdateURL);
    EXPECT_EQ(c.urls.ErrorReportURL, urls.ErrorReportURL);
  }
}

}  // namespace
}  // namespace kld
