#include "platform/os/handle.hpp"

#include <unistd.h>

namespace orvo::platform::os {

void Handle::reset(RawHandle raw) {
  if (raw_ >= 0 && raw_ != raw) ::close(raw_);
  raw_ = raw;
}

Handle::operator bool() const {
  return raw_ >= 0;
}

}  // namespace orvo::platform::os
