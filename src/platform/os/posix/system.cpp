#include "platform/os/system.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/os/error.hpp"
#include "platform/os/fs.hpp"

extern char** environ;

namespace orvo::platform::os {
namespace {

// What take_env_utf8 took out of the environment, as "NAME=value" with the
// value as it was set, for the next image of this process.
struct TakenEnvironment {
  std::mutex mutex;
  std::vector<std::string> entries;
};

TakenEnvironment& taken_environment() {
  static TakenEnvironment taken;
  return taken;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The variable's raw value when it holds an absolute path; relative and empty
// values are ignored, as the XDG base-directory rules ask.
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

Result<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home);
  }
  // No HOME: fall back to the password database entry of the real user.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return Err{"the home folder is unknown"};
}

Result<std::filesystem::path> xdg_folder(const char* variable, const char* below_home) {
  if (auto value = absolute_env_path(variable)) return *value;
  auto home = home_dir();
  if (!home) return Err{home.error()};
  return home.value() / below_home;
}

}  // namespace

Result<void> random_bytes(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::getrandom(data, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err{last_os_error_text()};
    }
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

std::uint64_t utc_now_millis() {
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

std::optional<std::string> env_utf8(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> take_env_utf8(const char* name) {
  auto value = env_utf8(name);
  if (const char* raw = std::getenv(name)) {
    TakenEnvironment& taken = taken_environment();
    const std::lock_guard lock(taken.mutex);
    taken.entries.push_back(std::string(name) + "=" + raw);
  }
  ::unsetenv(name);
  return value;
}

std::uint32_t current_pid() {
  return static_cast<std::uint32_t>(::getpid());
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> arguments;
  auto bytes = read_file("/proc/self/cmdline");
  if (!bytes) return arguments;
  const std::string& all = bytes.value();
  std::size_t start = 0;
  // Every argument ends with a NUL, so an empty argument is an empty piece.
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return arguments;
}

Result<void> replace_image(const std::filesystem::path& program, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> taken;
  {
    TakenEnvironment& cell = taken_environment();
    const std::lock_guard lock(cell.mutex);
    taken = cell.entries;
  }
  std::vector<char*> envp;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // A variable set again since it was taken gives way to the taken value.
    const bool retaken = std::any_of(taken.begin(), taken.end(), [&](const std::string& t) {
      const std::size_t name_end = t.find('=') + 1;
      return std::strncmp(*entry, t.c_str(), name_end) == 0;
    });
    if (!retaken) envp.push_back(*entry);
  }
  for (std::string& entry : taken) envp.push_back(entry.data());
  envp.push_back(nullptr);
  ::execve(program.c_str(), argv.data(), envp.data());
  return Err{last_os_error_text()};
}

Result<std::filesystem::path> executable_path() {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
    if (length < 0) return Err{last_os_error_text()};
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    target.resize(target.size() * 2);
  }
  return std::filesystem::path(target);
}

Result<std::filesystem::path> executable_dir() {
  auto path = executable_path();
  if (!path) return Err{path.error()};
  return path->parent_path();
}

Result<std::filesystem::path> xdg_config_home() {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}
Result<std::filesystem::path> xdg_data_home() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}
Result<std::filesystem::path> xdg_cache_home() {
  return xdg_folder("XDG_CACHE_HOME", ".cache");
}
std::optional<std::filesystem::path> xdg_runtime_dir() {
  return absolute_env_path("XDG_RUNTIME_DIR");
}

}  // namespace orvo::platform::os
