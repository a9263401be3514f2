#pragma once
// What a fatal-signal handler may call: async-signal-safe system calls only,
// no allocation and no locks, since the signal may have interrupted the
// allocator or the holder of any lock. Every error is ignored.

#include <cstddef>
#include <cstdint>

namespace orvo::platform::os::signal_safe {

// Milliseconds since 1970 (clock_gettime); 0 before 1970 or on failure.
std::uint64_t utc_now_millis();

// Writes the pieces one after another to standard error.
void write_stderr(const char* const* pieces, std::size_t count);

// The paths a log append needs, prepared before any signal can come.
struct LogFile {
  const char* folder = nullptr;   // created (one level) when missing
  const char* path = nullptr;     // appended to, created when missing
  const char* rotated = nullptr;  // where path goes first when larger than rotate_above
  std::uint64_t rotate_above = 0;
};

// Joins the pieces into one buffer of 4 KiB (cutting what does not fit) and
// appends it with one write(2), so the line never interleaves with another.
void append_line(const LogFile& file, const char* const* pieces, std::size_t count);

}  // namespace orvo::platform::os::signal_safe
