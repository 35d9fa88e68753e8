// The process-wide settings store and the copy of its settings into the
// application information.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "common/app_info.h"
#include "config/config_test_support.h"
#include "config/lorva_config.h"
#include "platform/platform.h"
#include "support/scratch_folder.h"

namespace kld {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using test::EncodeConfigValue;
using test::ScratchFolder;

const char kFullConfig[] =
    "<configuration>"
    "<serverurl>https://host.test/</serverurl>"
    "<color>red</color>"
    "<proxypass>proxy-secret</proxypass>"
    "<proxyuser>pu</proxyuser>"
    "</configuration>";

// Each test starts the global application information with one line so it can check that a load
// appends its copies after existing lines and leaves them; TearDown frees the global so tests do
// not see each other's state.
class ServiceConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdateAppInfo([](TAppInfo& info) { info.AppInfoMisc.Lines() = {"Builder Version=1"}; });
  }
  void TearDown() override { FreeAppInfo(); }

  std::string WriteConfig(const std::string& document) { return FFolder.Write("app.config", document); }

  ScratchFolder FFolder;
};

// "<configuration>" is 15 characters, so insert(15, ...) puts the credentials and db elements
// first under the root, which is why config-username leads the copies. Every setting is copied as
// "config-<name>=<value>" except password, proxypass and adoconnection, which stay only in the
// store.
TEST_F(ServiceConfigTest, CopiesEverySettingButTheSecrets) {
  const std::string document =
      std::string(kFullConfig).insert(15, "<credentials>" +
                                              EncodeConfigValue("username=dictation01,password=pw") +
                                              "</credentials><db>" + EncodeConfigValue("Data Source=S") +
                                              "</db>");
  LoadConfig(WriteConfig(document));

  EXPECT_EQ(ServiceConfig()->ReadText("password"), "pw");
  EXPECT_EQ(ServiceConfig()->ReadText("proxypass"), "proxy-secret");
  EXPECT_EQ(ServiceConfig()->ReadText("adoconnection"), "Data Source=S");
  EXPECT_THAT(AppInfo().AppInfoMisc.Lines(),
              ElementsAre("Builder Version=1", "config-username=dictation01",
                          "config-serverurl=https://host.test/", "config-color=red",
                          "config-proxyuser=pu"));
}

// The secrets are matched without regard to letter case, so "PASSWORD" and "ProxyPass" stay out
// too.
TEST_F(ServiceConfigTest, SecretsStayOutWhateverTheirLetterCase) {
  LoadConfig(WriteConfig("<c><PASSWORD>a</PASSWORD><ProxyPass>b</ProxyPass>"
                         "<AdoConnection>c</AdoConnection><outbox>o</outbox></c>"));
  EXPECT_EQ(ServiceConfig()->ReadText("password"), "a");
  EXPECT_THAT(AppInfo().AppInfoMisc.Lines(), ElementsAre("Builder Version=1", "config-outbox=o"));
}

// LoadConfig publishes a new store and returns it; a caller holding the earlier shared pointer
// still reads the old values, while the copies in the application information are replaced by
// those of the newest load.
TEST_F(ServiceConfigTest, EachLoadPublishesAFreshStoreAndKeepsTheOldOneAlive) {
  LoadConfig(WriteConfig(kFullConfig));
  const std::shared_ptr<const TLorvaConfig> first = ServiceConfig();

  const std::shared_ptr<const TLorvaConfig> loaded =
      LoadConfig(WriteConfig("<configuration><serverurl>https://second.test/</serverurl></configuration>"));
  const std::shared_ptr<const TLorvaConfig> second = ServiceConfig();

  EXPECT_NE(first, second);
  EXPECT_EQ(loaded, second);
  EXPECT_EQ(first->ReadText("serverurl"), "https://host.test/");
  EXPECT_EQ(second->ReadText("serverurl"), "https://second.test/");
  EXPECT_EQ(second->ReadText("color"), "");
  // The copies of the earlier load are gone with it.
  EXPECT_THAT(AppInfo().AppInfoMisc.Lines(),
              ElementsAre("Builder Version=1", "config-serverurl=https://second.test/"));
}

// The document lacks its closing root tag, so parsing fails: the exception names the path, the
// application information keeps its lines, and the published store is a fresh empty one, not the
// earlier.
TEST_F(ServiceConfigTest, AFailedLoadRaisesAndMakesNoCopy) {
  LoadConfig(WriteConfig(kFullConfig));
  const std::vector<std::string> before = AppInfo().AppInfoMisc.Lines();
  const std::shared_ptr<const TLorvaConfig> earlier = ServiceConfig();

  const std::string path = WriteConfig("<configuration><serverurl>u</serverurl>");
  try {
    LoadConfig(path);
    FAIL() << "no exception";
  } catch (const ELorvaConfigException& e) {
    EXPECT_THAT(e.Message(), StartsWith("Error loading config file " + path + ": "));
  }
  EXPECT_EQ(AppInfo().AppInfoMisc.Lines(), before);
  // The store of the failed load: the document is parsed whole before any
  // setting is written, so it stays empty.
  EXPECT_NE(ServiceConfig(), earlier);
  EXPECT_TRUE(ServiceConfig()->Entries().Lines().empty());
  EXPECT_EQ(earlier->ReadText("serverurl"), "https://host.test/");
}

// A missing file is no error: the store published is empty and nothing is copied.
TEST_F(ServiceConfigTest, NoFileGivesAnEmptyStoreAndNoCopies) {
  LoadConfig(FFolder / "missing.config");
  EXPECT_TRUE(ServiceConfig()->Entries().Lines().empty());
  EXPECT_THAT(AppInfo().AppInfoMisc.Lines(), ElementsAre("Builder Version=1"));
}

// ReadFlag of an absent name returns false without writing a default, so the store and its copies
// still hold only debug=T.
TEST_F(ServiceConfigTest, FlagReadsAfterTheLoadWriteNothing) {
  LoadConfig(WriteConfig("<c><debug>T</debug></c>"));
  EXPECT_TRUE(ServiceConfig()->ReadFlag("debug"));
  EXPECT_FALSE(ServiceConfig()->ReadFlag("proxyuseauth"));
  EXPECT_THAT(ServiceConfig()->Entries().Lines(), ElementsAre("debug=T"));
  EXPECT_THAT(AppInfo().AppInfoMisc.Lines(), ElementsAre("Builder Version=1", "config-debug=T"));
}

// ConfigFileName appends ".config" to the executable path held in the roots; LoadConfigFile fills
// a store the caller owns, while LoadConfig publishes the store and makes the copies.
TEST_F(ServiceConfigTest, ReadsTheFileNamedAfterTheExecutable) {
  const platform::FileSystemRoots roots{FFolder / "klduploader"};
  ASSERT_EQ(ConfigFileName(roots), FFolder / "klduploader.config");
  FFolder.Write("klduploader.config", "<configuration><outbox>/beside</outbox></configuration>");

  TLorvaConfig config;
  LoadConfigFile(config, ConfigFileName(roots));
  EXPECT_EQ(config.ReadText("outbox"), "/beside");

  LoadConfig(ConfigFileName(roots));
  EXPECT_EQ(ServiceConfig()->ReadText("outbox"), "/beside");
  EXPECT_THAT(AppInfo().AppInfoMisc.Lines(), ElementsAre("Builder Version=1", "config-outbox=/beside"));
}

}  // namespace
}  // namespace kld
