#include "platform/components/plugins/process_restart.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/fs.hpp"
#include "platform/os/process.hpp"
#include "platform/os/system.hpp"

namespace orvo::platform::components::plugins {
namespace {

constexpr std::chrono::milliseconds kChildrenEndBound{2000};

}  // namespace

Result<std::filesystem::path> running_executable() {
  return os::executable_path();
}

void restart_executable(const std::filesystem::path& executable) {
  std::vector<std::string> args = os::process_arguments();
  if (args.empty()) args.push_back(os::path_text(executable));
  // The stopped server and the webview's processes would otherwise stay as
  // zombies of the new image, which knows nothing of them: end and reap them
  // first, bounded, so a hung child cannot hold the restart.
  (void)os::end_children(kChildrenEndBound);
  std::fflush(stdout);
  std::fflush(stderr);
  // What the start took out of its environment (a token the user gave)
  // reaches the new image again, and still no child.
  auto replaced = os::replace_image(executable, std::move(args));
  std::fprintf(stderr, "orvo: restart failed: %s\n", replaced.error().c_str());
}

}  // namespace orvo::platform::components::plugins
