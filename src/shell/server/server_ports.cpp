// The port candidates of the launch; no socket is touched here.

#include <optional>
#include <vector>

#include "shell/server/launch.hpp"

namespace orvo::server {
namespace {

constexpr std::uint16_t kFirstPort = 38471;
constexpr std::uint16_t kLastPort = 38503;

}  // namespace

std::optional<std::uint16_t> stored_server_port(const platform::Json& prefs) {
  if (!prefs.is_object()) return std::nullopt;
  auto member = prefs.find("serverPort");
  // The parser keeps 38471.0 and 1e3 as floating-point numbers.
  if (member == prefs.end() || !member->is_number_unsigned()) return std::nullopt;
  const auto value = member->get<std::uint64_t>();
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::vector<std::uint16_t> server_port_candidates(std::optional<std::uint16_t> stored) {
  std::vector<std::uint16_t> candidates;
  if (stored) candidates.push_back(*stored);
  for (std::uint32_t port = kFirstPort; port <= kLastPort; ++port) {
    candidates.push_back(static_cast<std::uint16_t>(port));
  }
  return candidates;
}

}  // namespace orvo::server
