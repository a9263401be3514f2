#pragma once
// The server's child process as managed state, its stop, and its monitor.

#include <chrono>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/guarded.hpp"
#include "platform/os/process.hpp"
#include "shell/core/identity_probe.hpp"

namespace orvo::server {

// Holds the server's child until kill_server takes it out. Releasing a
// ServerProcess stops the server (kill_server), then closes what is left.
class ServerProcess {
 public:
  explicit ServerProcess(std::optional<platform::os::Child> child) : child_(std::move(child)) {}
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  platform::Guarded<std::optional<platform::os::Child>>& slot() { return child_; }

 private:
  platform::Guarded<std::optional<platform::os::Child>> child_;
};

// Stops the process tree (bounded at 2 s), then the server itself; reaper
// threads wait for the processes. Does nothing on an empty slot or a
// poisoned lock.
void kill_server(ServerProcess& server);

// The body of an unnamed reaper thread: waits for the child without a time
// limit, ignores any error, then closes its handles.
void child_reaper(platform::os::Child child);

struct WatchdogTimings {
  std::chrono::nanoseconds pause = std::chrono::seconds(5);
  std::chrono::milliseconds connect_timeout{200};
  std::chrono::milliseconds io_timeout{500};
};

// The body of the "server-monitor" thread: checks the server every pause,
// and at once when its process exits (then it shows the stopped-server page
// before it logs the exit, and ends).
void server_health_watchdog(platform::App app, std::string instance_id, core::ServerAddress address,
                            WatchdogTimings timings = {});

}  // namespace orvo::server
