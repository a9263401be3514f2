#include "shell/server/server_env.hpp"

#include "platform/os/fs.hpp"
#include "platform/os/path_list.hpp"
#include "platform/os/system.hpp"
#include "platform/text.hpp"

namespace orvo::server {
namespace {

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string merge_no_proxy(const std::optional<std::string>& list) {
  std::vector<std::string> entries;
  std::string_view rest = list ? std::string_view(*list) : std::string_view();
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = platform::trim_unicode_whitespace(rest.substr(0, comma));
    if (!piece.empty()) entries.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  for (std::string_view required : {"127.0.0.1", "localhost"}) {
    bool present = false;
    for (const std::string& entry : entries)
      present |= equals_ascii_case_insensitive(entry, required);
    if (!present) entries.emplace_back(required);
  }
  std::string joined;
  for (const std::string& entry : entries) {
    if (!joined.empty()) joined += ',';
    joined += entry;
  }
  return joined;
}

std::optional<std::string> no_proxy_fallback(const std::optional<std::string>& no_proxy) {
  if (no_proxy) return no_proxy;
  return platform::os::env_utf8("NO_PROXY");
}

std::optional<std::string> node_path_env(const std::filesystem::path& node_path,
                                         const std::optional<std::string>& inherited_path) {
  if (!node_path.has_relative_path()) return std::nullopt;  // a root or nothing
  return platform::os::prepend_path_list(platform::os::path_text(node_path.parent_path()),
                                         inherited_path);
}

std::optional<std::string> node_path_env(const std::filesystem::path& node_path) {
  return node_path_env(node_path, platform::os::env_utf8("PATH"));
}

std::vector<std::pair<std::string, std::string>> server_environment(const ServerEnvInputs& inputs) {
  std::vector<std::pair<std::string, std::string>> vars;
  if (inputs.compile_cache) {
    vars.emplace_back("VEXO_DESKTOP_COMPILE_CACHE_DIR",
                      platform::os::path_text(*inputs.compile_cache));
  }
  vars.emplace_back("HOSTNAME", "127.0.0.1");
  vars.emplace_back("PORT", std::to_string(inputs.port));
  vars.emplace_back("NODE_ENV", "production");
  vars.emplace_back("NEXT_TELEMETRY_DISABLED", "1");
  vars.emplace_back("VEXO_WEB_PARENT_PID", std::to_string(inputs.parent_pid));
  vars.emplace_back("VEXO_DESKTOP_API_TOKEN", inputs.api_token);
  vars.emplace_back("VEXO_DESKTOP_INSTANCE_ID", inputs.instance_id);
  vars.emplace_back("NO_PROXY", inputs.no_proxy);
  vars.emplace_back("no_proxy", inputs.no_proxy);
  if (inputs.path) vars.emplace_back("PATH", *inputs.path);
  return vars;
}

}  // namespace orvo::server
