// The update server's answer as the update check reads it: the HTTP answer
// (first input byte: how the bytes arrive, see fuzz_source.h), then its body
// as name=value lines.

#include <optional>

#include "fuzz_input.h"
#include "fuzz_source.h"
#include "platform/net_errors.h"
#include "reporting/plain_http.h"
#include "reporting/web_update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kld::fuzz::StreamSource source(data, size);
  std::optional<kld::TPlainAnswer> answer;
  try {
    answer = kld::ReadPlainAnswer(source, 1000);
  } catch (const kld::EIdConnClosedGracefully&) {
    // Cut off: the check reads it as no answer.
  } catch (const kld::EIdSocketError&) {
    // Too large or malformed: the same.
  }
  const std::string result = kld::UpdateResultOfAnswer(answer ? answer->Body : std::string());
  // One line of the answer at most: a version never spans lines.
  kld::fuzz::Require(result.find_first_of("\r\n") == std::string::npos,
                     "the result holds no line break");
  kld::fuzz::Require(result.find('\0') == std::string::npos, "the result ends before a NUL");
  return 0;
}
