// The folders the service writes, as INSTALL hands them to the system's
// service manager: from the configuration file beside the executable.

#include "service/service_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/lorva_config.h"
#include "support/scratch_folder.h"

namespace kld {
namespace {

// Each case names the text written as klduploader.config (or none) and the folders expected in
// order: the logs, the outbox, then the sent folder.
struct FoldersCase {
  const char* label;
  const char* config;  // nullptr: no configuration file
  std::vector<std::string> expected;  // below the executable's folder when relative
};

// Lets googletest show a failing case by its label instead of dumping its bytes.
void PrintTo(const FoldersCase& c, std::ostream* os) { *os << c.label; }

class WritableFoldersTest : public ::testing::TestWithParam<FoldersCase> {};

TEST_P(WritableFoldersTest, AreTheLogsTheOutboxAndTheSentFolder) {
  test::ScratchFolder folder;
  if (GetParam().config) folder.Write("klduploader.config", GetParam().config);
  // The configuration file written above sits beside the klduploader path these roots are built
  // on, so that file is the one read.
  const platform::FileSystemRoots roots{folder / "klduploader"};
  std::vector<std::string> expected;
  for (const std::string& name : GetParam().expected) {
    // Entries starting with '/' are compared as they stand; any other entry is joined to the
    // scratch folder, so "OutBox" becomes folder / "OutBox" and "logs/" keeps its slash.
    expected.push_back(name[0] == '/' ? name : folder / name);
  }
  EXPECT_EQ(ServiceWritableFolders(roots), expected);
}

// NoFolders shows that a configuration without folder elements still gives the defaults, and
// OutboxOnly that each folder falls back on its own.
INSTANTIATE_TEST_SUITE_P(
    Configurations, WritableFoldersTest,
    ::testing::Values(
        FoldersCase{"NoFile", nullptr, {"logs/", "OutBox", "SentFiles"}},
        FoldersCase{"NoFolders",
                    "<c><serverurl>http://127.0.0.1/</serverurl></c>",
                    {"logs/", "OutBox", "SentFiles"}},
        FoldersCase{"BothFolders",
                    "<c><outbox>/srv/in box</outbox><sentfiles>/srv/sent/</sentfiles></c>",
                    {"logs/", "/srv/in box", "/srv/sent/"}},
        FoldersCase{"OutboxOnly", "<c><outbox>/srv/in</outbox></c>",
                    {"logs/", "/srv/in", "SentFiles"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(WritableFoldersTest, AConfigurationThatCannotBeLoadedRaises) {
  test::ScratchFolder folder;
  // The outbox element is never closed, so the text cannot be loaded; defaults must not be used in
  // its place.
  folder.Write("klduploader.config", "<c><outbox>/srv/in</c>");
  EXPECT_THROW(ServiceWritableFolders(platform::FileSystemRoots{folder / "klduploader"}),
               ELorvaConfigException);
}

}  // namespace
}  // namespace kld
