#pragma once
// Launching the bundled Node.js server.

#include <cstdint>
#include <optional>
#include <string>

#include "lib/identity_probe.hpp"
#include "platform/app.hpp"
#include "platform/os/process.hpp"

namespace orvo::server {

struct LaunchedServer {
  platform::os::Child child;
  std::uint16_t port = 0;
};

struct LaunchOptions {
  // nullopt: 180 s under --autostart, else 60 s.
  std::optional<std::uint64_t> deadline_seconds;
  lib::WaitTimings wait;
};

platform::Result<LaunchedServer> launch_server(const platform::App& app, const std::string& token,
                                               const std::string& instance_id,
                                               const LaunchOptions& options = {});

platform::Result<std::uint16_t> choose_server_port(const platform::App& app);

}  // namespace orvo::server
