#include "reporting/error_reporting.h"

namespace kld {

// The report writer and its uploader are not part of this build yet: a
// failure is recorded in the session log and the system log by the caller,
// and nothing else happens here.
void WriteErrorReport(const std::exception& /*e*/, const std::string& /*where*/) {}

void StartErrorUploader() {}

}  // namespace kld
