#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/os/error.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/handle.hpp"
#include "platform/os/process.hpp"
#include "platform/os/socket.hpp"
#include "platform/os/system.hpp"
#include "platform/text.hpp"
#include "shell/core/log.hpp"
#include "shell/core/start.hpp"
#include "shell/native_prefs/prefs.hpp"
#include "shell/server/launch.hpp"
#include "shell/server/log_tail.hpp"
#include "shell/server/node_runtime.hpp"
#include "shell/server/server_env.hpp"
#include "shell/server/server_process.hpp"

namespace orvo::server {
namespace {

namespace os = platform::os;
using platform::Err;
using platform::Result;

constexpr std::uint64_t kDeadlineSeconds = 60;
constexpr std::uint64_t kAutostartDeadlineSeconds = 180;

// Binds, reads the port back and closes; nullopt when binding fails, Err when
// the bound port cannot be read. The probe reuses the address: the server
// reuses the address too, so a port held only by the TIME_WAIT
// connections of the previous run is free for it, and a quick restart keeps
// its port (and with it the page's origin and web storage). A port that
// something listens on is still refused.
Result<std::optional<std::uint16_t>> try_port(std::uint16_t port) {
  auto listener = os::TcpListener::bind_loopback(port, os::TcpListener::Reuse::Address);
  if (!listener) return std::optional<std::uint16_t>();
  auto local = listener->local_port();
  if (!local) return Err{local.error()};
  return std::optional<std::uint16_t>(local.value());
}

// What every launch attempt of one start shares.
struct LaunchInputs {
  std::filesystem::path node;
  std::filesystem::path script;
  std::filesystem::path server_dir;
  const std::string& token;
  const std::string& instance_id;
  const os::Handle& log_out;
  const os::Handle& log_err;
};

// A server that ended before it answered while another process took its
// port: the child (ended, not yet reaped) and the wait's failure.
struct PortLost {
  os::Child child;
  std::string error;
};

// Logs the failed start with the tail of server.log and stops what is left
// of the server.
Err fail_launch(const platform::App& app, PortLost failed, const std::filesystem::path& log_path) {
  core::log_line(app, "server start failed: " + failed.error + "\nserver.log tail:\n" +
                          read_log_tail(log_path));
  ServerProcess process(std::move(failed.child));
  kill_server(process);
  return Err{failed.error};
}

// One launch on the port: the ready server, or PortLost when it ended before
// it answered and the port is now held by another process; any other failure
// is logged, stopped and answered as Err.
Result<std::variant<LaunchedServer, PortLost>> launch_once(const platform::App& app,
                                                           const LaunchInputs& launch,
                                                           std::uint16_t port,
                                                           const std::filesystem::path& log_path,
                                                           std::uint64_t deadline,
                                                           const core::WaitTimings& timings) {
  const std::string no_proxy =
      merge_no_proxy(no_proxy_fallback(platform::os::env_utf8("no_proxy")));
  ServerEnvInputs inputs;
  if (auto cache = app.path().app_cache_dir())
    inputs.compile_cache = cache.value() / "node-compile-cache";
  inputs.port = port;
  inputs.parent_pid = os::current_pid();
  inputs.api_token = launch.token;
  inputs.instance_id = launch.instance_id;
  inputs.no_proxy = no_proxy;
  inputs.path = node_path_env(launch.node);

  os::ProcessOptions command;
  command.program = launch.node;
  command.args = {os::path_text(launch.script)};
  command.cwd = launch.server_dir;
  for (auto& [name, value] : server_environment(inputs)) command.env.emplace_back(name, value);
  command.stdout_to = os::StdioTarget::to(launch.log_out);
  command.stderr_to = os::StdioTarget::to(launch.log_err);
  command.stdin_from = os::StdioTarget::null();
  // The server heads its own process tree so that its stop reaches every
  // process it started.
  command.own_tree = true;
  // The server learns of the shell's death at once, even when the shell is
  // left unreaped or its pid is reused: the sample server watches the
  // lifeline, and any server is ended when the shell ends.
  command.lifeline_env = "VEXO_DESKTOP_LIFELINE_FD";
  command.ends_with_us = true;
  auto started = os::spawn(command);
  if (!started) return Err{started.error()};
  os::Child child = std::move(started.value());

  core::ServerAddress address;
  address.port = port;
  auto ready =
      core::wait_for_server(child, address, launch.instance_id, log_path, deadline, timings);
  if (ready) return std::variant<LaunchedServer, PortLost>(LaunchedServer{std::move(child), port});
  PortLost failed{std::move(child), ready.error()};
  if (ready.error().starts_with(core::kExitedEarlyText)) {
    auto free = try_port(port);
    if (free && !free.value()) return std::variant<LaunchedServer, PortLost>(std::move(failed));
  }
  return fail_launch(app, std::move(failed), log_path);
}

}  // namespace

Result<std::uint16_t> choose_server_port(const platform::App& app) {
  const auto candidates =
      server_port_candidates(stored_server_port(native_prefs::read_ui_prefs(app)));
  for (std::uint16_t candidate : candidates) {
    auto tried = try_port(candidate);
    if (!tried) return Err{tried.error()};
    if (!tried.value()) continue;
    native_prefs::save_server_port(app, *tried.value());
    return *tried.value();
  }
  auto listener = os::TcpListener::bind_loopback(0);
  if (!listener) return Err{listener.error()};
  auto local = listener->local_port();
  if (!local) return Err{local.error()};
  native_prefs::save_server_port(app, local.value());
  return local.value();
}

Result<LaunchedServer> launch_server(const platform::App& app, const std::string& token,
                                     const std::string& instance_id, const LaunchOptions& options) {
  auto resources = app.path().resource_dir();
  if (!resources) return Err{resources.error()};
  const std::filesystem::path& root = resources.value();

  const NodeRuntime node = find_node_runtime(root);
  if (!node.found) return Err{node_missing_text(node.path)};
  const std::filesystem::path server_dir = root / "resources/server";
  const std::filesystem::path script = server_dir / "desktop-server.cjs";
  if (!os::is_regular_file(script)) {
    return Err{"Bundled Next.js server is missing: " + platform::utf8_lossy(os::path_text(script))};
  }

  auto log_dir = app.path().app_log_dir();
  if (!log_dir) return Err{log_dir.error()};
  if (auto created = os::create_dir_all(log_dir.value()); !created) return Err{created.error()};
  const std::filesystem::path log_path = log_dir.value() / "server.log";
  // Rotated like desktop.log, once per launch: months of daily starts would
  // otherwise grow it without bound. Only this process writes it now (a
  // second start hands over before it gets here).
  core::rotate_log_file(log_path);
  auto log_out = os::open_append(log_path);
  if (!log_out) return Err{log_out.error()};
  // Both handles close when the launch returns; only the server keeps the
  // file open.
  auto log_err = os::duplicate(log_out.value());
  if (!log_err) return Err{log_err.error()};

  auto port = choose_server_port(app);
  if (!port) return Err{port.error()};

  const std::uint64_t deadline = options.deadline_seconds.value_or(
      core::launched_with_autostart() ? kAutostartDeadlineSeconds : kDeadlineSeconds);
  LaunchInputs inputs{node.path,   script,          server_dir,     token,
                      instance_id, log_out.value(), log_err.value()};
  // Another process may take the port between the choice and the server's
  // listen (another copy starting in the same moment): the next free
  // candidate then gets one more launch.
  std::uint16_t chosen = port.value();
  for (int launch = 1;; ++launch) {
    auto outcome = launch_once(app, inputs, chosen, log_path, deadline, options.wait);
    if (!outcome) return Err{outcome.error()};
    if (auto* ready = std::get_if<LaunchedServer>(&outcome.value())) return std::move(*ready);
    PortLost lost = std::get<PortLost>(std::move(outcome.value()));
    if (launch == 2) return fail_launch(app, std::move(lost), log_path);
    auto next = choose_server_port(app);
    if (!next) return fail_launch(app, std::move(lost), log_path);
    {
      // What the ended server started goes with it.
      ServerProcess ended(std::move(lost.child));
      kill_server(ended);
    }
    core::log_line(app, "server exited before it answered and port " + std::to_string(chosen) +
                            " is now held by another process; launching again on port " +
                            std::to_string(next.value()));
    chosen = next.value();
  }
}

}  // namespace orvo::server
