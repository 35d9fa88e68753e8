#pragma once
// The service's settings: a store with the key name "KLDCONFIG", filled from
// the XML configuration file beside the executable (its full path followed
// by ".config"), and the process-wide snapshot the service reads.

#include <memory>
#include <string>

#include "base/exceptions.h"
#include "config/qb_config.h"
#include "platform/platform.h"

namespace kld {

// A configuration file that cannot be read or is not well formed; the message
// says what is wrong and where (offset, line and column).
KLD_DECLARE_EXCEPTION(EXmlParseError, Exception);

class TLorvaConfig : public TQBConfig {
 public:
  explicit TLorvaConfig(std::string keyName = "KLDCONFIG") : TQBConfig(std::move(keyName)) {}

  // Empties the store and, when the file exists, fills it from the direct
  // children of the file's root element: each element's local name is the
  // setting's name and its text (only when it holds nothing but text) the
  // value. "credentials" gives username and password from its decoded comma
  // text; "db" gives adoconnection from its decoded text and is itself
  // removed at the end. Later elements override earlier ones; an empty one
  // removes the setting. Any failure raises ELorvaConfigException
  // "Error loading config file <name>: <class>: <message>".
  void LoadFromXml(const std::string& fileName);
  // The same for a document held in memory; name stands for the file in the
  // message of a failure.
  void LoadFromXmlText(const std::string& text, const std::string& name);

 private:
  // Parses the text, or the file name when text is null, and applies it.
  void LoadDocument(const std::string& name, const std::string* text);
  void ApplyElement(const std::string& name, const std::string& value);
  void ApplyCredentials(const std::string& decoded);
};

// The configuration file of the executable: its full path + ".config".
std::string ConfigFileName(const platform::FileSystemRoots& roots);

// The settings the latest LoadConfig published, as an immutable snapshot;
// an empty store before the first load. Thread-safe. A snapshot stays valid
// for as long as its holder keeps it, also when a later load publishes a
// fresh one.
std::shared_ptr<const TLorvaConfig> ServiceConfig();

// Fills a fresh store with LoadConfigFile, publishes it as ServiceConfig,
// copies its settings into AppInfoMisc as "config-" + name, leaving out the
// secrets (password, proxypass, adoconnection) and removing the "config-"
// entries of an earlier load, and returns the snapshot. When LoadConfigFile
// raises, the failed store is published all the same, the exception passes
// on and no copy is made.
std::shared_ptr<const TLorvaConfig> LoadConfig(const std::string& configFileName);

// LoadFromXml with the file when it exists; otherwise the store is left as
// it is.
void LoadConfigFile(TLorvaConfig& config, const std::string& configFileName);

// True for the settings that must not leave the process in reports.
bool IsSecretSetting(const std::string& name);

}  // namespace kld
