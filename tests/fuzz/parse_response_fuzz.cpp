// The transcription server's answer to an upload, as the uploader reads it
// before it writes the receipt.

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "base/exceptions.h"
#include "fuzz_input.h"
#include "support/fake_clock.h"
#include "support/fixed_machine.h"
#include "transport/audio_uploader.h"
#include "transport/server_conn_module.h"

namespace {

class NullEventLog : public kld::platform::EventLog {
 public:
  void WriteEventLog(const std::string&, kld::platform::EventType, int, int) override {}
};

// One uploader for the whole run. It needs an audio file only while it is
// made, so the file is removed at once.
kld::TaudioUploader& Uploader() {
  static NullEventLog eventLog;
  static kld::TserverConnModule module(eventLog);
  static kld::test::FakeClock clock(kld::test::MakeTime(2026, 12, 8, 3, 50, 17));
  static const kld::test::FixedMachine machine;
  static std::unique_ptr<kld::TaudioUploader> uploader = [] {
    module.SetServerURL("http://127.0.0.1:9/");
    char path[] = "/tmp/kld-fuzz-audio-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    auto made = std::make_unique<kld::TaudioUploader>(&module, path, clock, machine);
    unlink(path);
    return made;
  }();
  return *uploader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer = kld::fuzz::Text(data, size);
  kld::TaudioUploader& uploader = Uploader();
  try {
    const std::string remaining = uploader.ParseResponse(answer);
    // The receipt's lines: each answer line after "OK" ends in CR LF.
    kld::fuzz::Require(remaining.empty() || remaining.ends_with("\r\n"),
                       "the remaining lines end in CR LF");
  } catch (const kld::EAudioUploadError&) {
  }
  kld::fuzz::Require(uploader.LastResponse() == answer, "the answer is kept as the last response");
  return 0;
}
