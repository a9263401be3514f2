#pragma once
// An owned handle of the operating system: an open file, folder, pipe,
// socket or process, closed when released.

#include <utility>

namespace orvo::platform::os {

// The platform's own value for an open handle, and the value of none.
#if defined(_WIN32)
using RawHandle = void*;  // a HANDLE (a SOCKET converts to it)
inline const RawHandle kNoHandle = nullptr;
#else
using RawHandle = int;  // a file descriptor
inline constexpr RawHandle kNoHandle = -1;
#endif

// Move-only. Code above the OS layer only passes it on; the raw value is for
// the layer itself (and for tests that observe the system from outside).
class Handle {
 public:
  Handle() = default;
  explicit Handle(RawHandle raw) : raw_(raw) {}
  Handle(Handle&& other) noexcept : raw_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(kNoHandle); }

  RawHandle raw() const { return raw_; }
  // Gives up ownership: the caller closes it.
  RawHandle release() { return std::exchange(raw_, kNoHandle); }
  // Closes the handle held (if any) and holds raw instead.
  void reset(RawHandle raw = kNoHandle);
  explicit operator bool() const;

 private:
  RawHandle raw_ = kNoHandle;
};

}  // namespace orvo::platform::os
