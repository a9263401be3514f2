#include "shell/server/node_runtime.hpp"

#include <cstdlib>

#include "platform/os/fs.hpp"
#include "platform/os/process.hpp"
#include "platform/text.hpp"

namespace orvo::server {

NodeRuntime find_node_runtime(const std::filesystem::path& resources,
                              const std::optional<std::string>& node_override) {
  namespace os = platform::os;
  if (node_override && !node_override->empty()) {
    // The file that is checked must be the file that runs: a bare name would
    // be checked in the current folder but searched for on PATH at start.
    std::error_code ignored;
    std::filesystem::path path = std::filesystem::absolute(*node_override, ignored);
    if (path.empty()) path = *node_override;
    const bool found = os::is_regular_file(path);
    return {std::move(path), found};
  }
  std::filesystem::path bundled = resources / "resources/node" / os::executable_file_name("node");
  if (os::is_regular_file(bundled)) return {std::move(bundled), true};
  std::filesystem::path tried = std::move(bundled);
  for (auto& candidate : os::path_candidates(os::executable_file_name("node"))) {
    if (os::is_executable_file(candidate)) return {std::move(candidate), true};
    tried = std::move(candidate);
  }
  return {std::move(tried), false};
}

NodeRuntime find_node_runtime(const std::filesystem::path& resources) {
  const char* value = std::getenv("VEXO_DESKTOP_NODE");
  return find_node_runtime(resources,
                           value != nullptr ? std::optional<std::string>(value) : std::nullopt);
}

std::string node_missing_text(const std::filesystem::path& tried) {
  return "Node.js runtime is missing: " + platform::utf8_lossy(platform::os::path_text(tried)) +
         " (Linux: set VEXO_DESKTOP_NODE or install 'nodejs')";
}

}  // namespace orvo::server
