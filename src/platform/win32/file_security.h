#pragma once
// The access rights of the files the service creates, from the POSIX mode
// bits the callers give (platform/files.h). Private to win32/.
//
// A mode that lets others read keeps what the folder hands down. A mode that
// keeps others out gives the new file a protected access list of its own:
// full access for the file's owner, the local system account (the service's
// account) and the administrators (the nearest thing to a POSIX owner's
// group on a service's files); nobody else, whatever the folder says.

#include "platform/win32/windows_api.h"

namespace kld::platform::win32 {

class FileSecurity {
 public:
  explicit FileSecurity(int permissions);
  ~FileSecurity();
  FileSecurity(const FileSecurity&) = delete;
  FileSecurity& operator=(const FileSecurity&) = delete;

  // For CreateFile: null when the folder's rights apply.
  SECURITY_ATTRIBUTES* Attributes() { return FDescriptor ? &FAttributes : nullptr; }
  // FILE_ATTRIBUTE_READONLY when the owner may not write, else
  // FILE_ATTRIBUTE_NORMAL.
  DWORD FileAttributes() const { return FFileAttributes; }

 private:
  PSECURITY_DESCRIPTOR FDescriptor = nullptr;
  SECURITY_ATTRIBUTES FAttributes{};
  DWORD FFileAttributes = FILE_ATTRIBUTE_NORMAL;
};

}  // namespace kld::platform::win32
