#pragma once
// What the shell does about the server's origin once the server process is
// gone: another program may take its port at once, so from that instant
// nothing of that origin may load, run or persist.

#include <cstdint>
#include <vector>

#include "platform/app.hpp"

namespace orvo::core {

// The loopback endpoints a page can reach the server on: 127.0.0.1 and
// localhost at its port.
std::vector<platform::HostPort> server_endpoints(std::uint16_t port);

// A verified server on this port: a block of an earlier server is lifted,
// and the engine gets the block of this one's endpoints ready, so that a
// lockdown takes effect the instant it is needed.
void arm_server_lockdown(const platform::App& app, std::uint16_t port);

// The server process ended while the shell relied on it: no request for its
// endpoints leaves any webview from now on. Any thread.
void block_server_origin(const platform::App& app);
// Records durably that it ended unexpectedly (a marker in the configuration
// folder), for the next start. Any thread.
void record_server_end(const platform::App& app);

// After a start that followed such an end (the marker is there): the
// engine forgets the service workers and caches of the loopback hosts
// before any page loads, one line is logged, and the marker goes. Does
// nothing after an ordinary quit. Before the main window is built.
void forget_loopback_site_data(const platform::App& app);

}  // namespace orvo::core
