/*
 * Watches the running server in a loop: an exit check on the child, then an identity probe over
 * the network, then a pause. The child stays in the slot of the shared ServerProcess, which
 * kill_server may empty at any time, so the slot is locked only for the short status check and
 * never during a probe or a pause. Failed probes are counted as a streak that changes what is
 * logged but does not stop the server. The loop ends when the child has exited, when its status
 * cannot be read, or when the app no longer holds a ServerProcess.
 */
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "platform/os/process.hpp"
#include "platform/os/system.hpp"
#include "shell/core/log.hpp"
#include "shell/core/main_window.hpp"
#include "shell/server/server_process.hpp"

namespace orvo::server {
namespace {

using Clock = platform::os::MonotonicClock;

constexpr std::uint32_t kNotAnsweringAfter = 2;

// Seconds as a 32-bit float with one decimal, e.g. "5.3".
std::string seconds_text(Clock::duration elapsed) {
  const auto seconds = static_cast<float>(std::chrono::duration<double>(elapsed).count());
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(seconds));
  return text;
}

// Skipped means that the slot was empty or its lock poisoned; the loop then still probes the
// address.
enum class Check { Running, Skipped, Exited, Failed };

// A watch of the server's exit, made while the slot still holds the child.
std::optional<platform::os::ExitWatch> watch_exit(ServerProcess& server) {
  auto guard = server.slot().lock();
  if (guard.poisoned() || !guard->has_value()) return std::nullopt;
  auto watch = (*guard)->exit_watch();
  if (!watch) return std::nullopt;
  return std::move(watch.value());
}

// The pause between checks, cut short the moment the server process exits;
// after that (or without a watch) a plain pause.
void pause_or_exit(std::optional<platform::os::ExitWatch>& watch, std::chrono::nanoseconds pause) {
  if (watch) {
    // Rounded up so that a pause below a millisecond does not become a wait of zero: 1.5 ms waits
    // 2 ms.
    auto exited = watch->wait_exited(std::chrono::ceil<std::chrono::milliseconds>(pause));
    if (exited && !exited.value()) return;
    // A watch whose process has exited would return at once on each later pause and make the loop
    // spin. After a failed wait the full pause follows.
    watch.reset();
    if (exited) return;
  }
  std::this_thread::sleep_for(pause);
}

}  // namespace

void server_health_watchdog(platform::App app, std::string instance_id, core::ServerAddress address,
                            WatchdogTimings timings) {
  std::optional<platform::os::ExitWatch> exit_watch;
  if (ServerProcess* server = app.try_state<ServerProcess>()) exit_watch = watch_exit(*server);
  pause_or_exit(exit_watch, timings.pause);
  std::uint32_t failures = 0;
  // The start of the current failure streak, when one is recorded.
  bool streak_recorded = false;
  Clock::time_point streak_start{};
  while (ServerProcess* server = app.try_state<ServerProcess>()) {
    std::string detail;
    Check check = Check::Skipped;
    {
      auto guard = server->slot().lock();
      if (!guard.poisoned() && guard->has_value()) {
        auto status = (*guard)->try_wait();
        if (!status) {
          check = Check::Failed;
          detail = status.error();
        } else if (status.value()) {
          check = Check::Exited;
          detail = status.value()->text();
        } else {
          check = Check::Running;
        }
      }
    }
    if (check == Check::Failed) {
      core::log_line(app, "server status check failed: " + detail);
      return;
    }
    if (check == Check::Exited) {
      // Whoever takes the port next must find nothing of ours to serve.
      core::show_server_stopped(app);
      core::log_line(app, "server process exited unexpectedly (" + detail + "); see server.log");
      return;
    }

    auto probe =
        core::probe_identity(address, instance_id, timings.connect_timeout, timings.io_timeout);
    if (probe) {
      if (streak_recorded && failures >= kNotAnsweringAfter) {
        core::log_line(
            app, "server answering again after " + seconds_text(Clock::now() - streak_start) + "s");
      }
      failures = 0;
      streak_recorded = false;
    } else {
      ++failures;
      if (!streak_recorded) {
        streak_recorded = true;
        streak_start = Clock::now();
      }
      // Equality, not >=, logs a streak once: the third failure adds no line. With the default
      // pause and probes refused at once, the time logged is about 5 s, since the streak starts at
      // the first failure.
      if (failures == kNotAnsweringAfter) {
        core::log_line(app, "server process is alive but not answering (" +
                                std::to_string(failures) + " probes failed over " +
                                seconds_text(Clock::now() - streak_start) + "s)");
      }
    }
    pause_or_exit(exit_watch, timings.pause);
  }
}

}  // namespace orvo::server
