// The process-wide settings store and its loading.

#include <memory>
#include <mutex>
#include <vector>

#include "base/text_utils.h"
#include "common/file_utils.h"
#include "config/lorva_config.h"
#include "platform/process_info.h"
#include "common/app_info.h"

namespace kld {

namespace {

const char kAppInfoPrefix[] = "config-";

// Every published store; the last one is ServiceConfig. Older ones are kept
// because other threads may still hold references to them.
struct PublishedConfigs {
  std::mutex mutex;
  std::vector<std::unique_ptr<TLorvaConfig>> stores;
};

PublishedConfigs& Published() {
  static PublishedConfigs published;
  return published;
}

TLorvaConfig& Publish(std::unique_ptr<TLorvaConfig> config) {
  PublishedConfigs& published = Published();
  std::lock_guard<std::mutex> lock(published.mutex);
  published.stores.push_back(std::move(config));
  return *published.stores.back();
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

std::string ConfigFileName() { return platform::ExecutablePath() + ".config"; }

TLorvaConfig& ServiceConfig() {
  PublishedConfigs& published = Published();
  std::lock_guard<std::mutex> lock(published.mutex);
  if (published.stores.empty()) published.stores.push_back(std::make_unique<TLorvaConfig>("KLDCONFIG"));
  return *published.stores.back();
}

void LoadConfig() { LoadConfig(ConfigFileName()); }

// The store is filled before it is published, so a thread that reads
// ServiceConfig meanwhile sees the previous store, never one being written.
void LoadConfig(const std::string& configFileName) {
  auto fresh = std::make_unique<TLorvaConfig>("KLDCONFIG");
  try {
    LoadConfigFile(*fresh, configFileName);
  } catch (...) {
    Publish(std::move(fresh));
    throw;
  }
  CopyToAppInfo(Publish(std::move(fresh)));
}

void LoadConfigFile(TLorvaConfig& config) { LoadConfigFile(config, ConfigFileName()); }

void LoadConfigFile(TLorvaConfig& config, const std::string& configFileName) {
  if (PathIsFile(configFileName)) config.LoadFromXml(configFileName);
}

}  // namespace kld
