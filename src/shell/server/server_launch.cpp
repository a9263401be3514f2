#include <optional>
#include <string>
#include <vector>

#include "lib/log.hpp"
#include "lib/start.hpp"
#include "native_prefs/prefs.hpp"
#include "platform/os/error.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/socket.hpp"
#include "platform/os/system.hpp"
#include "platform/text.hpp"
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
// binds with SO_REUSEADDR too, so a port held only by the TIME_WAIT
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
    return Err{"Bundled Next.js server is missing: " + platform::utf8_lossy(script.native())};
  }

  auto log_dir = app.path().app_log_dir();
  if (!log_dir) return Err{log_dir.error()};
  if (auto created = os::create_dir_all(log_dir.value()); !created) return Err{created.error()};
  const std::filesystem::path log_path = log_dir.value() / "server.log";
  // Rotated like desktop.log, once per launch: months of daily starts would
  // otherwise grow it without bound. Only this process writes it now (a
  // second start hands over before it gets here).
  lib::rotate_log_file(log_path);
  auto opened = os::open_append(log_path);
  if (!opened) return Err{opened.error()};
  // Both descriptors close when the launch returns; only the server keeps
  // the file open.
  const os::Fd log_out(opened.value());
  auto log_err = os::duplicate_fd(log_out.get());
  if (!log_err) return Err{log_err.error()};

  auto port = choose_server_port(app);
  if (!port) return Err{port.error()};

  const std::string no_proxy =
      merge_no_proxy(no_proxy_fallback(platform::os::env_utf8("no_proxy")));
  ServerEnvInputs inputs;
  if (auto cache = app.path().app_cache_dir())
    inputs.compile_cache = cache.value() / "node-compile-cache";
  inputs.port = port.value();
  inputs.parent_pid = os::current_pid();
  inputs.api_token = token;
  inputs.instance_id = instance_id;
  inputs.no_proxy = no_proxy;
  inputs.path = node_path_env(node.path);

  os::ProcessOptions command;
  command.program = node.path;
  command.args = {script.native()};
  command.cwd = server_dir;
  for (auto& [name, value] : server_environment(inputs)) command.env.emplace_back(name, value);
  command.stdout_fd = log_out.get();
  command.stderr_fd = log_err->get();
  command.null_stdin = true;
  // The server leads its own process group so that its stop reaches every
  // process it started.
  command.own_process_group = true;
  // The server learns of the shell's death at once, even when the shell is
  // left unreaped or its pid is reused: the sample server watches the
  // lifeline, and any server gets SIGKILL when the shell's main thread ends.
  command.lifeline_env = "VEXO_DESKTOP_LIFELINE_FD";
  command.kill_on_parent_death = true;
  auto started = os::spawn(command);
  if (!started) return Err{started.error()};
  os::Child child = std::move(started.value());

  const std::uint64_t deadline = options.deadline_seconds.value_or(
      lib::launched_with_autostart() ? kAutostartDeadlineSeconds : kDeadlineSeconds);
  lib::ServerAddress address;
  address.port = port.value();
  auto ready = lib::wait_for_server(child, address, instance_id, log_path, deadline, options.wait);
  if (!ready) {
    lib::log_line(app, "server start failed: " + ready.error() + "\nserver.log tail:\n" +
                           read_log_tail(log_path));
    ServerProcess failed(std::move(child));
    kill_server(failed);
    return Err{ready.error()};
  }
  return LaunchedServer{std::move(child), port.value()};
}

}  // namespace orvo::server
