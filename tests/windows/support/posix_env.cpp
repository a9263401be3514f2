#include "posix_env.hpp"

#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/os/windows/wide.hpp"

namespace {

using orvo::platform::os::windows::to_wide;

}  // namespace

int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
  const std::optional<std::wstring> wide_name = to_wide(name);
  const std::optional<std::wstring> wide_value = to_wide(value);
  if (!wide_name || !wide_value) return -1;
  // The C runtime writes its own copy and the process's block (in the ANSI
  // code page); the wide call then puts the exact text in the block.
  if (::_putenv_s(name, value) != 0) return -1;
  return ::SetEnvironmentVariableW(wide_name->c_str(), wide_value->c_str()) ? 0 : -1;
}

int unsetenv(const char* name) {
  const std::optional<std::wstring> wide_name = to_wide(name);
  if (!wide_name) return -1;
  if (::_putenv_s(name, "") != 0) return -1;
  if (::SetEnvironmentVariableW(wide_name->c_str(), nullptr)) return 0;
  return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? 0 : -1;
}
