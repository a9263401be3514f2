/*
 * Keeps the server's loopback origin usable only while its server is trusted to be there. Arming
 * stores the port and prepares a block; when the server ends, the block and the marker both take
 * their port from server_port. At the next start the marker triggers the removal of the loopback
 * hosts' site data.
 */
#include "shell/core/server_lockdown.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/core/log.hpp"
#include "shell/core/main_window.hpp"
#include "shell/native_prefs/server_end_marker.hpp"

namespace orvo::core {
namespace {

// The port of the server that was verified last.
struct ArmedServerPort {
  std::uint16_t port = 0;
};

constexpr const char* kLoopbackHosts[] = {"127.0.0.1", "localhost"};

std::optional<std::uint16_t> server_port(const platform::App& app) {
  // The armed port comes first; the main window's URL serves only when none was armed. With
  // neither, callers get nullopt and do nothing.
  if (const auto* armed = app.try_state<ArmedServerPort>()) return armed->port;
  if (auto url = main_window_url()) return url->effective_port();
  return std::nullopt;
}

}  // namespace

std::vector<platform::HostPort> server_endpoints(std::uint16_t port) {
  std::vector<platform::HostPort> endpoints;
  for (const char* host : kLoopbackHosts) endpoints.push_back({host, port});
  return endpoints;
}

void arm_server_lockdown(const platform::App& app, std::uint16_t port) {
  app.manage<ArmedServerPort>(ArmedServerPort{port});
  // Lifting comes first: a new server on the same port as an earlier one would otherwise find its
  // own endpoints blocked.
  app.lift_host_block();
  app.prepare_host_block(server_endpoints(port));
}

void block_server_origin(const platform::App& app) {
  if (const auto port = server_port(app)) app.block_hosts(server_endpoints(*port));
}

void record_server_end(const platform::App& app) {
  // Best effort: a folder that cannot be written leaves the next start
  // without the clean-up, not this one without the block.
  if (const auto port = server_port(app)) (void)native_prefs::write_server_end_marker(app, *port);
}

void forget_loopback_site_data(const platform::App& app) {
  if (!native_prefs::server_end_marker_present(app)) return;
  std::vector<std::string> hosts(std::begin(kLoopbackHosts), std::end(kLoopbackHosts));
  std::weak_ptr<platform::AppCore> weak = app.core_ptr();
  app.remove_host_data(std::move(hosts), [weak](platform::Result<void> removed) {
    // If the application is gone when the removal ends, the marker is left in place, so the next
    // start repeats the removal.
    auto core = weak.lock();
    if (!core) return;
    const platform::App app(std::move(core));
    if (!removed) {
      // The marker stays: the next start tries again.
      log_line(app, "service workers and caches of 127.0.0.1 and localhost not removed: " +
                        removed.error());
      return;
    }
    log_line(app,
             "service workers and caches of 127.0.0.1 and localhost removed: the server ended "
             "unexpectedly before this start");
    (void)native_prefs::remove_server_end_marker(app);
  });
}

}  // namespace orvo::core
