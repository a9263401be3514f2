// The `autostart` plugin on Windows: start at sign-in through the per-user Run
// key, one value named after the product whose data is the command line that
// starts this executable with the application's arguments.

#include "platform/components/plugins/autostart.hpp"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/os/system.hpp"
#include "platform/os/windows/command_line.hpp"
#include "platform/os/windows/error_text.hpp"
#include "platform/os/windows/wide.hpp"

namespace orvo::platform::components::plugins {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

Err registry_error(LSTATUS status) {
  return Err{os::windows::windows_error_text(static_cast<std::uint32_t>(status))};
}

// Closes the key on every way out.
class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

Result<Json> enable(const std::wstring& name, const AutostartSettings& settings) {
  auto executable = os::executable_path();
  if (!executable) return Err{executable.error()};
  const std::optional<std::string> program = os::windows::to_utf8(executable->native());
  if (!program) return Err{"the executable's path is not valid UTF-16"};
  const std::optional<std::wstring> command =
      os::windows::to_wide(os::windows::join_windows_command_line(*program, settings.args));
  if (!command) return Err{"an autostart argument is not valid UTF-8"};
  KeyHandle key;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, key.out(), nullptr);
  if (status != ERROR_SUCCESS) return registry_error(status);
  const auto bytes = static_cast<DWORD>((command->size() + 1) * sizeof(wchar_t));
  status = ::RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(command->c_str()), bytes);
  if (status != ERROR_SUCCESS) return registry_error(status);
  return Json(nullptr);
}

Result<Json> disable(const std::wstring& name) {
  KeyHandle key;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, key.out());
  // No Run key at all: nothing starts at sign-in, which is what was asked.
  if (status == ERROR_FILE_NOT_FOUND) return Json(nullptr);
  if (status != ERROR_SUCCESS) return registry_error(status);
  status = ::RegDeleteValueW(key.get(), name.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return registry_error(status);
  return Json(nullptr);
}

Result<Json> is_enabled(const std::wstring& name) {
  const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_ANY,
                                        nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) return Json(true);
  if (status == ERROR_FILE_NOT_FOUND) return Json(false);
  return registry_error(status);
}

}  // namespace

bool is_autostart_command(std::string_view command) {
  return command == "enable" || command == "disable" || command == "is_enabled";
}

Result<Json> run_autostart_command(const AutostartSettings& settings,
                                   const std::string& /*identifier*/,
                                   const std::string& product_name, std::string_view command) {
  const std::optional<std::wstring> name = os::windows::to_wide(product_name);
  if (!name) return Err{"the product name is not valid UTF-8"};
  if (command == "is_enabled") return is_enabled(*name);
  if (command == "disable") return disable(*name);
  return enable(*name, settings);
}

}  // namespace orvo::platform::components::plugins
