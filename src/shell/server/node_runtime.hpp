#pragma once
// Where the launch finds the Node.js runtime on this system.

#include <filesystem>
#include <optional>
#include <string>

namespace orvo::server {

struct NodeRuntime {
  std::filesystem::path path;  // the runtime, or the path tried last
  bool found = false;          // path names a regular file
};

// VEXO_DESKTOP_NODE when set and not empty; else <resources>/resources/node/node
// (node.exe on Windows) when it is a regular file; else the first executable
// of that name on PATH.
NodeRuntime find_node_runtime(const std::filesystem::path& resources,
                              const std::optional<std::string>& node_override);

// The same with the override read from VEXO_DESKTOP_NODE.
NodeRuntime find_node_runtime(const std::filesystem::path& resources);

// "Node.js runtime is missing: {} (Linux: set VEXO_DESKTOP_NODE or install 'nodejs')"
std::string node_missing_text(const std::filesystem::path& tried);

}  // namespace orvo::server
