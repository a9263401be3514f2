#include "platform/components/plugins/process_restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/process.hpp"
#include "platform/os/system.hpp"

namespace orvo::platform::components::plugins {
namespace {

constexpr std::chrono::milliseconds kChildrenEndBound{2000};

}  // namespace

Result<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Err{error.message() + " (os error " + std::to_string(error.value()) + ")"};
  return path;
}

void restart_executable(const std::filesystem::path& executable) {
  std::vector<std::string> args = os::process_arguments();
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The stopped server and the webview's processes would otherwise stay as
  // zombies of the new image, which knows nothing of them: end and reap them
  // first, bounded, so a hung child cannot hold the restart.
  (void)os::end_children(kChildrenEndBound);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(executable.c_str(), argv.data());
  std::fprintf(stderr, "orvo: restart failed: %s (os error %d)\n", std::strerror(errno), errno);
}

}  // namespace orvo::platform::components::plugins
