// The process-wide settings and their loading.

#include <memory>
#include <mutex>
#include <vector>

#include "base/text_utils.h"
#include "common/app_info.h"
#include "common/file_utils.h"
#include "config/lorva_config.h"

namespace kld {

namespace {

const char kAppInfoPrefix[] = "config-";

// The snapshot the latest load published.
struct PublishedConfig {
  std::mutex lock;
  std::shared_ptr<const TLorvaConfig> config = std::make_shared<const TLorvaConfig>("KLDCONFIG");
};

PublishedConfig& Published() {
  // Never destroyed, so detached threads can read it up to the process's end.
  static PublishedConfig* const published = new PublishedConfig();
  return *published;
}

std::shared_ptr<const TLorvaConfig> Publish(std::shared_ptr<const TLorvaConfig> config) {
  PublishedConfig& published = Published();
  std::lock_guard guard(published.lock);
  published.config = config;
  return config;
}

bool IsCopiedSetting(const std::string& line) {
  const std::string name = TStringList::NameOf(line);
  return SameText(name.substr(0, sizeof kAppInfoPrefix - 1), kAppInfoPrefix);
}

// Replaces the copies of an earlier load in one step, so a thread reading the
// application information meanwhile sees either all old or all new copies.
void CopyToAppInfo(const TLorvaConfig& config) {
  UpdateAppInfo([&config](TAppInfo& info) {
    std::vector<std::string>& lines = info.AppInfoMisc.Lines();
    std::erase_if(lines, IsCopiedSetting);
    for (const std::string& line : config.Entries().Lines()) {
      const std::string name = TStringList::NameOf(line);
      if (!IsSecretSetting(name))
        info.AppInfoMisc.SetValue(kAppInfoPrefix + name, TStringList::ValueOf(line));
    }
  });
}

}  // namespace

bool IsSecretSetting(const std::string& name) {
  return SameText(name, "password") || SameText(name, "proxypass") || SameText(name, "adoconnection");
}

std::string ConfigFileName(const platform::FileSystemRoots& roots) {
  return roots.executablePath + ".config";
}

std::shared_ptr<const TLorvaConfig> ServiceConfig() {
  PublishedConfig& published = Published();
  std::lock_guard guard(published.lock);
  return published.config;
}

// The store is filled before it is published, so a thread that reads
// ServiceConfig meanwhile sees the previous snapshot, never one being written.
std::shared_ptr<const TLorvaConfig> LoadConfig(const std::string& configFileName) {
  auto fresh = std::make_shared<TLorvaConfig>("KLDCONFIG");
  try {
    LoadConfigFile(*fresh, configFileName);
  } catch (...) {
    Publish(std::move(fresh));
    throw;
  }
  const std::shared_ptr<const TLorvaConfig> published = Publish(std::move(fresh));
  CopyToAppInfo(*published);
  return published;
}

void LoadConfigFile(TLorvaConfig& config, const std::string& configFileName) {
  if (PathIsFile(configFileName)) config.LoadFromXml(configFileName);
}

}  // namespace kld
