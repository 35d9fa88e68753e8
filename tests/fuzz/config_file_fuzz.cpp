// The configuration file: the XML reader, the settings it gives and the
// decoding of "credentials" and "db".

#include "config/lorva_config.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kld::TLorvaConfig config;
  try {
    config.LoadFromXmlText(kld::fuzz::Text(data, size), "fuzz.config");
  } catch (const kld::ELorvaConfigException&) {
    // A broken file is refused with this exception and no other.
  }
  // What the service start reads of it.
  config.ReadNumber("proxyport");
  config.ReadFlag("debug");
  config.ReadText("serverurl");
  return 0;
}
