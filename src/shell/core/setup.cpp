#include "shell/core/setup.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "config/context.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/system.hpp"
#include "platform/panic.hpp"
#include "platform/plugin.hpp"
#include "platform/text.hpp"
#include "platform/thread.hpp"
#include "platform/url/url.hpp"
#include "shell/core/identity_probe.hpp"
#include "shell/core/log.hpp"
#include "shell/core/menu_events.hpp"
#include "shell/core/server_lockdown.hpp"
#include "shell/core/start.hpp"
#include "shell/core/window_reveal.hpp"
#include "shell/native_prefs/cache_cleanup.hpp"
#include "shell/native_prefs/prefs.hpp"
#include "shell/server/server_process.hpp"

namespace orvo::core {
namespace {

void record_startup_error(const platform::App& app, std::string text) {
  app.manage<StartupError>(StartupError{std::move(text)});
}

platform::Result<void> register_updater(const platform::App& app) {
  const std::string_view pubkey = platform::trim_unicode_whitespace(config::updater_pubkey());
  if (pubkey.empty()) return {};
  // The folder, not the app: the updater lives inside the app.
  auto folder = app.path().app_log_dir();
  std::function<void(const std::string&)> log;
  if (folder) {
    log = [folder = *folder](const std::string& line) { append_log(folder, line); };
  }
  return app.register_plugin(
      platform::plugins::updater(std::string(pubkey), config::update_test_ca(), std::move(log)));
}

void start_health_monitor(const platform::App& app, const std::string& instance_id,
                          const platform::url::Url& server_url) {
  // The port comes from the URL; http's default port 80 is not written in
  // it, so the effective port is used and a server on 80 is watched too.
  const std::optional<std::uint16_t> port = server_url.effective_port();
  if (!port) return;
  const ServerAddress address{ServerAddress{}.ipv4, *port};
  (void)platform::spawn_detached({"server-monitor", 0}, [app, instance_id, address] {
    server::server_health_watchdog(app, instance_id, address);
  });
}

// A launch and the moment it ended, which the timing line reports: the main
// thread may log it a little later.
struct TimedLaunch {
  platform::Result<server::LaunchedServer> launched;
  std::uint64_t ready_ms = 0;
};

TimedLaunch launch_and_time(const platform::App& app, const std::string& token,
                            const std::string& instance_id, const server::LaunchOptions& options) {
  auto launched = server::launch_server(app, token, instance_id, options);
  return TimedLaunch{std::move(launched), millis_since_start()};
}

// Launches the server and waits for it. With `prewarm` the wait runs on a
// thread of its own while the main thread starts the webview's processes, so
// that they get ready alongside the server instead of after it; the main
// thread still goes on only once the server has answered. Without it (a
// cache purge must come before the webview opens its profile) the launch
// runs here alone.
TimedLaunch launch_server_beside_webview(const platform::App& app, const std::string& token,
                                         const std::string& instance_id,
                                         const server::LaunchOptions& options, bool prewarm) {
  if (prewarm) {
    auto thread = platform::spawn_joinable<TimedLaunch>(
        {"server-launch", 0}, [app, token, instance_id, options] {
          return launch_and_time(app, token, instance_id, options);
        });
    if (thread) {
      app.prewarm_webview();
      auto joined = thread->join();
      if (!joined) platform::panic("the server launch panicked");
      return std::move(joined.value());
    }
  }
  return launch_and_time(app, token, instance_id, options);
}

}  // namespace

void purge_webview_http_caches(const platform::App& app) {
  native_prefs::purge_webview_http_caches(app);
}

platform::Result<void> setup_app(const platform::App& app, const std::string& token,
                                 const std::string& instance_id, const SetupOptions& options) {
  log_line(app, std::string("startup v") + config::kVersion + " pid " +
                    std::to_string(platform::os::current_pid()) + " (linux)");

  if (auto registered = register_updater(app); !registered) return registered;

  const bool purge_due = !native_prefs::last_version_is_current(app);
  TimedLaunch timed =
      launch_server_beside_webview(app, token, instance_id, options.launch, !purge_due);
  auto& launched = timed.launched;
  if (!launched) {
    record_startup_error(app, "orvo server failed to start: " + launched.error());
    return {};
  }
  server::LaunchedServer server = std::move(launched.value());

  auto server_url = platform::url::parse("http://127.0.0.1:" + std::to_string(server.port));
  if (!server_url) {
    // Cannot happen for a port number; the server is still kept so that the
    // exit stops it.
    app.manage<server::ServerProcess>(std::move(server.child));
    record_startup_error(app, "orvo server failed to start: " + server_url.error());
    return {};
  }
  log_line(app, "server ready at " + server_url->href());
  log_line(app, "startup timing: server ready (+" + std::to_string(timed.ready_ms) + "ms)");

  arm_server_lockdown(app, server.port);
  app.manage<server::ServerProcess>(std::move(server.child));
  start_health_monitor(app, instance_id, server_url.value());

  if (purge_due) purge_webview_http_caches(app);
  forget_loopback_site_data(app);

  auto window = build_main_window(app, server_url.value(), options.window);
  if (!window) {
    record_startup_error(app, "orvo window failed to open: " + window.error());
    return {};
  }

  schedule_reveal(app, options.reveal_deadline, "deadline");
  if (launched_with_autostart()) (void)window->hide();
  native_prefs::write_last_version(app);
  return build_app_tray(app);
}

}  // namespace orvo::core
