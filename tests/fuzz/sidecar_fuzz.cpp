// The ".meta" sidecar that comes with a dictation.

#include "base/exceptions.h"
#include "fuzz_input.h"
#include "transport/sidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    kld::ReadSidecarFields(kld::fuzz::Text(data, size));
  } catch (const kld::Exception&) {
    // A malformed sidecar is refused; the uploader names it.
  }
  return 0;
}
