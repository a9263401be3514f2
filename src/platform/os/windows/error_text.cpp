#include "platform/os/windows/error_text.hpp"

#include <windows.h>

#include <string_view>

#include "platform/os/windows/wide.hpp"

namespace orvo::platform::os::windows {

std::string windows_error_text(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::optional<std::string> message;
  if (n > 0 && buffer != nullptr) {
    std::wstring_view text(buffer, n);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
      text.remove_suffix(1);
    }
    if (!text.empty()) message = to_utf8(text);
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  const std::string number = std::to_string(code);
  return (message ? *message : "Unknown error " + number) + " (os error " + number + ")";
}

std::string last_windows_error_text() {
  return windows_error_text(::GetLastError());
}

}  // namespace orvo::platform::os::windows
