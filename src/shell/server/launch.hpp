#pragma once
// Launching the bundled Node.js server.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/os/process.hpp"
#include "shell/core/identity_probe.hpp"

namespace orvo::server {

struct LaunchedServer {
  platform::os::Child child;
  std::uint16_t port = 0;
};

struct LaunchOptions {
  // nullopt: 180 s under --autostart, else 60 s.
  std::optional<std::uint64_t> deadline_seconds;
  core::WaitTimings wait;
};

platform::Result<LaunchedServer> launch_server(const platform::App& app, const std::string& token,
                                               const std::string& instance_id,
                                               const LaunchOptions& options = {});

// Picks the first port of server_port_candidates that binds on 127.0.0.1
// (else one the system assigns) and stores it as serverPort.
platform::Result<std::uint16_t> choose_server_port(const platform::App& app);

// serverPort of the preference document when it is a JSON integer from 1 to
// 65535 written without fraction or exponent; nullopt for anything else.
std::optional<std::uint16_t> stored_server_port(const platform::Json& prefs);

// The stored port (when usable), then 38471 to 38503 in order.
std::vector<std::uint16_t> server_port_candidates(std::optional<std::uint16_t> stored);

}  // namespace orvo::server
