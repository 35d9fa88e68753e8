// Writes the systemd unit that the Debian package installs, with the same
// code that "klduploader INSTALL" uses: the unit for an executable whose
// configuration names no folders, so the service writes the default ones
// beside it.
//
//   kld_unit_writer OUTPUT EXECUTABLE

#include <fstream>
#include <iostream>

#include "config/lorva_config.h"
#include "platform/posix/systemd_unit.h"
#include "service/service_settings.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kld_unit_writer OUTPUT EXECUTABLE\n";
    return 2;
  }
  const kld::platform::FileSystemRoots roots{argv[2]};
  const kld::platform::ServiceRegistration registration{
      roots.executablePath, kld::ServiceWritableFolders(kld::TLorvaConfig(), roots)};
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << kld::platform::SystemdUnitText(registration);
  out.close();
  if (!out) {
    std::cerr << "kld_unit_writer: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
