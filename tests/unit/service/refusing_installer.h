#pragma once
// An installer that fails the test when it is used: the service object and
// the installation check must never register or remove the service.

#include <gtest/gtest.h>

#include <string>

#include "platform/service_host.h"

namespace kld::test {

class RefusingInstaller : public platform::ServiceInstaller {
 public:
  std::string Install(const platform::ServiceRegistration&) override { return Refuse(); }
  std::string Uninstall() override { return Refuse(); }

 private:
  static std::string Refuse() {
    ADD_FAILURE() << "the installer was used";
    return "";
  }
};

}  // namespace kld::test
