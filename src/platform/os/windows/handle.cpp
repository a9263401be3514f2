#include "platform/os/handle.hpp"

#include <windows.h>

namespace orvo::platform::os {

namespace {
bool is_open(RawHandle raw) {
  return raw != nullptr && raw != INVALID_HANDLE_VALUE;
}
}  // namespace

// Sockets are closed by their own classes (closesocket) before a Handle
// sees them released; everything else here is a kernel handle.
void Handle::reset(RawHandle raw) {
  if (is_open(raw_) && raw_ != raw) ::CloseHandle(raw_);
  raw_ = raw;
}

Handle::operator bool() const {
  return is_open(raw_);
}

}  // namespace orvo::platform::os
