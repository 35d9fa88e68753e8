/*
 * Passes the command line and the system platform to the uploader runner and returns its result.
 */
#include "platform/platform.h"
#include "service/program_entry.h"

int main(int argc, char** argv) {
  return kld::RunKLDUploaderProcess(argc, argv, kld::platform::SystemPlatform());
}
