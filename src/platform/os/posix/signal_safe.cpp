/*
 * Reports from a fatal-signal handler, to standard error and to a log file that is moved aside
 * when it grows too large. Text comes in as arrays of C strings in which null pieces are skipped,
 * and the log line is built in a stack buffer, so nothing is allocated. Both outputs end in the
 * same write loop, which gives up at the first error.
 */
#include "platform/os/signal_safe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace orvo::platform::os::signal_safe {

std::uint64_t utc_now_millis() {
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  // 5 s and 123,456,789 ns give 5123.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

namespace {

void write_fully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written <= 0) return;  // EINTR included: a handler does not retry forever
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void write_stderr(const char* const* pieces, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i] != nullptr) write_fully(STDERR_FILENO, pieces[i], std::strlen(pieces[i]));
  }
}

void append_line(const LogFile& file, const char* const* pieces, std::size_t count) {
  char line[4096];
  std::size_t used = 0;
  for (std::size_t i = 0; i < count && used < sizeof line; ++i) {
    if (pieces[i] == nullptr) continue;
    const std::size_t size = std::strlen(pieces[i]);
    // With 4090 bytes used, a piece of 10 bytes is cut to 6. No newline is added, so the caller
    // passes its own.
    const std::size_t take = size < sizeof line - used ? size : sizeof line - used;
    std::memcpy(line + used, pieces[i], take);
    used += take;
  }
  if (file.folder != nullptr) (void)::mkdir(file.folder, 0777);
  if (file.path == nullptr) return;
  struct stat info {};
  // Renaming comes before the open, which then creates a fresh file; an earlier rotated file is
  // replaced.
  if (file.rotated != nullptr && ::stat(file.path, &info) == 0 &&
      static_cast<std::uint64_t>(info.st_size) > file.rotate_above) {
    (void)::rename(file.path, file.rotated);
  }
  const int fd = ::open(file.path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_fully(fd, line, used);
  ::close(fd);
}

}  // namespace orvo::platform::os::signal_safe
