#include "platform/win32/file_security.h"

#include <sddl.h>

namespace kld::platform::win32 {

namespace {

// Protected (nothing inherited from the folder); full access for the owner
// rights, the local system account and the built-in administrators.
constexpr const char* kPrivateAccess = "D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)";

constexpr int kOthersRead = 0004;
constexpr int kOwnerWrite = 0200;

}  // namespace

FileSecurity::FileSecurity(int permissions) {
  if ((permissions & kOwnerWrite) == 0) FFileAttributes = FILE_ATTRIBUTE_READONLY;
  if ((permissions & kOthersRead) != 0) return;
  // Without a descriptor the file takes the folder's rights: less private,
  // but the file can still be written.
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(kPrivateAccess, SDDL_REVISION_1,
                                                              &FDescriptor, nullptr)) {
    FDescriptor = nullptr;
    return;
  }
  FAttributes.nLength = sizeof FAttributes;
  FAttributes.lpSecurityDescriptor = FDescriptor;
  FAttributes.bInheritHandle = FALSE;
}

FileSecurity::~FileSecurity() {
  if (FDescriptor) ::LocalFree(FDescriptor);
}

}  // namespace kld::platform::win32
