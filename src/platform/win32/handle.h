#pragma once
// A kernel object handle with one owner: closed when the owner goes away,
// handed on by moving. Private to win32/.

#include "platform/win32/windows_api.h"

#include <utility>

namespace kld::platform::win32 {

class Handle {
 public:
  Handle() = default;
  // Takes ownership; null and INVALID_HANDLE_VALUE both mean no handle.
  explicit Handle(HANDLE handle) : FHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : FHandle(std::exchange(other.FHandle, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      FHandle = std::exchange(other.FHandle, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }

  HANDLE Get() const { return FHandle; }
  bool IsOpen() const { return FHandle != nullptr; }
  // Gives up ownership without closing.
  HANDLE Release() { return std::exchange(FHandle, nullptr); }

  // Closes at once; false, with the system's error kept for GetLastError,
  // when the close fails. Closing nothing succeeds.
  bool Close() {
    if (!FHandle) return true;
    return ::CloseHandle(std::exchange(FHandle, nullptr)) != 0;
  }

 private:
  HANDLE FHandle = nullptr;
};

}  // namespace kld::platform::win32
