// What a crash handler may call on Windows (platform/os/signal_safe.hpp):
// kernel calls on buffers of the stack, no allocation and no locks.

#include "platform/os/signal_safe.hpp"

#include <windows.h>

#include <cstring>

namespace orvo::platform::os::signal_safe {
namespace {

// Longer paths are not written: the buffers live on what may be the last of
// a thread's stack.
constexpr int kPathUnits = 1024;

// The UTF-8 path as a wide one in out; false when it does not fit.
bool widen(const char* path, wchar_t (&out)[kPathUnits]) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, path, -1, out, kPathUnits);
  return n > 0;
}

void write_fully(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
      return;
    }
    data += written;
    size -= written;
  }
}

}  // namespace

std::uint64_t utc_now_millis() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  constexpr std::uint64_t kUnixEpoch = 116'444'736'000'000'000ULL;  // 1970 in 1601 ticks
  const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                              static_cast<std::uint64_t>(now.dwLowDateTime);
  return ticks < kUnixEpoch ? 0 : (ticks - kUnixEpoch) / 10'000;
}

void write_stderr(const char* const* pieces, std::size_t count) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i] != nullptr) write_fully(error, pieces[i], std::strlen(pieces[i]));
  }
}

void append_line(const LogFile& file, const char* const* pieces, std::size_t count) {
  char line[4096];
  std::size_t used = 0;
  for (std::size_t i = 0; i < count && used < sizeof line; ++i) {
    if (pieces[i] == nullptr) continue;
    const std::size_t size = std::strlen(pieces[i]);
    const std::size_t take = size < sizeof line - used ? size : sizeof line - used;
    std::memcpy(line + used, pieces[i], take);
    used += take;
  }
  wchar_t wide[kPathUnits];
  if (file.folder != nullptr && widen(file.folder, wide)) (void)::CreateDirectoryW(wide, nullptr);
  if (file.path == nullptr || !widen(file.path, wide)) return;
  WIN32_FILE_ATTRIBUTE_DATA info{};
  wchar_t rotated[kPathUnits];
  if (file.rotated != nullptr && widen(file.rotated, rotated) &&
      ::GetFileAttributesExW(wide, GetFileExInfoStandard, &info)) {
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > file.rotate_above) (void)::MoveFileExW(wide, rotated, MOVEFILE_REPLACE_EXISTING);
  }
  // Append data only: the one write lands at the end, whole.
  HANDLE out = ::CreateFileW(wide, FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  (void)::WriteFile(out, line, static_cast<DWORD>(used), &written, nullptr);
  ::CloseHandle(out);
}

}  // namespace orvo::platform::os::signal_safe
