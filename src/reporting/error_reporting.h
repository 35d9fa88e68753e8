#pragma once
// Where the service hands its failures over to the error reports: writing a
// report file for a caught exception, and starting the uploader that posts
// the pending reports.

#include <exception>
#include <string>

namespace kld {

// Writes an error report for the exception caught at where. Never raises.
void WriteErrorReport(const std::exception& e, const std::string& where);

// Starts the error report uploader unless one is running. Never raises.
void StartErrorUploader();

}  // namespace kld
