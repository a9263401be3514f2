#pragma once
// The environment handed to the server: proxy exceptions, PATH, and the
// ordered table of variables the launch sets.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvo::server {

// Splits at commas, trims each piece, drops empty pieces, then appends
// 127.0.0.1 and localhost unless present (ASCII case ignored); joined by ",".
std::string merge_no_proxy(const std::optional<std::string>& list);

// The given no_proxy value when present (an empty one counts); else the
// value of NO_PROXY. A value that is not valid UTF-8 counts as absent.
std::optional<std::string> no_proxy_fallback(const std::optional<std::string>& no_proxy);

// The server's PATH: the node folder, then the inherited value, joined with
// the platform's rule (':' here). nullopt when the node path has no folder or
// the folder cannot be an entry of the list (here: it holds ':'). An empty or
// absent inherited value adds nothing here: an empty entry would put the
// current folder on the search path.
std::optional<std::string> node_path_env(const std::filesystem::path& node_path,
                                         const std::optional<std::string>& inherited_path);
// The same with the inherited PATH of this process.
std::optional<std::string> node_path_env(const std::filesystem::path& node_path);

struct ServerEnvInputs {
  std::optional<std::filesystem::path> compile_cache;  // nullopt: the cache folder is unknown
  std::uint16_t port = 0;
  std::uint32_t parent_pid = 0;
  std::string api_token;
  std::string instance_id;
  std::string no_proxy;             // the merged list
  std::optional<std::string> path;  // from node_path_env
};

// The variables in the order they are set. Both NO_PROXY and no_proxy are
// listed; on a system whose names ignore case they are one variable.
std::vector<std::pair<std::string, std::string>> server_environment(const ServerEnvInputs& inputs);

}  // namespace orvo::server
