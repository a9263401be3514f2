// The Windows form of the neutral part of platform/os/system.hpp. What names
// a Linux mechanism there (the XDG folders) comes with the reshaped OS
// interface.
//
// Windows cannot replace a process's image and keep its id: replace_image
// starts the program as a new process (its own id, not in any job of ours,
// with this process's standard handles and environment plus what
// take_env_utf8 took) and then ends this process at once with exit code 0,
// running no exit handlers, as an exec runs none.

#include "platform/os/system.hpp"

#include <windows.h>
// windows.h first: bcrypt.h and shellapi.h build on its types.
#include <bcrypt.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "platform/os/windows/command_line.hpp"
#include "platform/os/windows/error_text.hpp"
#include "platform/os/windows/launch.hpp"
#include "platform/os/windows/wide.hpp"

namespace orvo::platform::os {
namespace {

// What take_env_utf8 took out of the environment, for the next image of this
// process.
struct TakenEnvironment {
  std::mutex mutex;
  windows::EnvChanges entries;
};

TakenEnvironment& taken_environment() {
  static TakenEnvironment taken;
  return taken;
}

}  // namespace

Result<void> random_bytes(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ULONG chunk =
        static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      return Err{windows::windows_error_text(::RtlNtStatusToDosError(status))};
    }
    data += chunk;
    size -= chunk;
  }
  return {};
}

std::uint64_t utc_now_millis() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  // 100-nanosecond steps since 1601-01-01, of which 1970-01-01 is this many.
  constexpr std::uint64_t kUnixEpoch = 116'444'736'000'000'000ULL;
  const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                              static_cast<std::uint64_t>(now.dwLowDateTime);
  return ticks < kUnixEpoch ? 0 : (ticks - kUnixEpoch) / 10'000;
}

std::optional<std::string> env_utf8(const char* name) {
  const auto wide_name = windows::to_wide(name);
  if (!wide_name) return std::nullopt;
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return windows::to_utf8(value);
    }
    value.resize(n);  // n counts the terminating NUL when the buffer is short
  }
}

std::optional<std::string> take_env_utf8(const char* name) {
  auto value = env_utf8(name);
  const auto wide_name = windows::to_wide(name);
  if (!wide_name) return value;
  // A value that is not valid UTF-16 cannot be given back, and none reads it.
  if (value) {
    TakenEnvironment& taken = taken_environment();
    const std::lock_guard lock(taken.mutex);
    taken.entries.emplace_back(name, *value);
  }
  ::SetEnvironmentVariableW(wide_name->c_str(), nullptr);
  return value;
}

Result<void> replace_image(const std::filesystem::path& program, std::vector<std::string> args) {
  auto program_text = windows::to_utf8(program.wstring());
  if (!program_text) return Err{windows::windows_error_text(ERROR_INVALID_NAME)};
  // The command line starts with the program's name as args give it.
  std::string name = *program_text;
  if (!args.empty()) {
    if (args.front().find('"') == std::string::npos) name = std::move(args.front());
    args.erase(args.begin());
  }
  auto command_line = windows::to_wide(windows::join_windows_command_line(name, args));
  if (!command_line) return Err{"a process argument is not valid UTF-8"};
  windows::EnvChanges taken;
  {
    TakenEnvironment& cell = taken_environment();
    const std::lock_guard lock(cell.mutex);
    taken = cell.entries;
  }
  windows::Launch launch;
  launch.application = program.wstring();
  launch.command_line = std::move(*command_line);
  launch.environment = windows::environment_block(taken);
  launch.stdio[0] = ::GetStdHandle(STD_INPUT_HANDLE);
  launch.stdio[1] = ::GetStdHandle(STD_OUTPUT_HANDLE);
  launch.stdio[2] = ::GetStdHandle(STD_ERROR_HANDLE);
  auto created = windows::create_process(launch);
  if (!created) return Err{created.error()};
  ::CloseHandle(created->hThread);
  ::CloseHandle(created->hProcess);
  ::TerminateProcess(::GetCurrentProcess(), 0);
  return Err{windows::last_windows_error_text()};
}

std::uint32_t current_pid() {
  return static_cast<std::uint32_t>(::GetCurrentProcessId());
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (list == nullptr) return arguments;
  for (int i = 0; i < count; ++i) {
    // A lone surrogate in an argument comes through as U+FFFD.
    std::wstring argument(list[i]);
    for (std::size_t j = 0; j < argument.size(); ++j) {
      const wchar_t c = argument[j];
      const bool high = c >= 0xD800 && c <= 0xDBFF;
      if (high && j + 1 < argument.size() && argument[j + 1] >= 0xDC00 &&
          argument[j + 1] <= 0xDFFF) {
        ++j;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        argument[j] = 0xFFFD;
      }
    }
    arguments.push_back(windows::to_utf8(argument).value_or(std::string()));
  }
  ::LocalFree(list);
  return arguments;
}

Result<std::filesystem::path> executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return Err{windows::last_windows_error_text()};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(path);
}

Result<std::filesystem::path> executable_dir() {
  auto path = executable_path();
  if (!path) return Err{path.error()};
  return path->parent_path();
}

}  // namespace orvo::platform::os
