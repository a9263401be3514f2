#include "shell/core/main_window.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/guarded.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/system.hpp"
#include "shell/core/downloads.hpp"
#include "shell/core/log.hpp"
#include "shell/core/opener.hpp"
#include "shell/core/page_permissions.hpp"
#include "shell/core/recovery.hpp"
#include "shell/core/server_lockdown.hpp"
#include "shell/core/start.hpp"
#include "shell/core/window_reveal.hpp"
#include "shell/native_prefs/prefs.hpp"
#include "shell/server/server_process.hpp"

namespace orvo::core {

const char* const kDesktopMarkerScript =
    "(function(){try{document.documentElement.classList.add(\"native-desktop\");}catch(e){}})();";

namespace {

using platform::url::Url;

constexpr platform::Rgba kDarkBackground{28, 28, 30, 255};      // #1C1C1E
constexpr platform::Rgba kLightBackground{247, 247, 245, 255};  // #F7F7F5

// MainWindowUrl: the URL of the latest build, read by the rebuild worker.
platform::Guarded<std::optional<Url>>& main_window_url_cell() {
  static platform::Guarded<std::optional<Url>> cell;
  return cell;
}

// The window keeps its handlers for as long as the application keeps the
// window, so they hold the application weakly: a strong copy would keep the
// application alive through its own window.
using WeakApp = std::weak_ptr<platform::AppCore>;

std::optional<platform::App> lock_app(const WeakApp& weak) {
  if (auto core = weak.lock()) return platform::App(std::move(core));
  return std::nullopt;
}

std::string with_millis(const std::string& message) {
  return message + " (+" + std::to_string(millis_since_start()) + "ms)";
}

using Clock = platform::os::MonotonicClock;

// The server process is gone: set once, never cleared.
struct ServerStopped {
  std::atomic<bool> stopped{false};
};

constexpr std::string_view kStoppedPagePath = "/server-stopped.html";
constexpr std::size_t kLoggedUrlBytes = 200;
constexpr auto kRefusalLogPause = std::chrono::seconds(1);

// Refused navigations of one window, logged at most once a second so that
// a page refused in a loop cannot flood the log.
struct RefusalLog {
  std::optional<Clock::time_point> last;
  std::uint64_t unlogged = 0;
};

void log_refusal(const platform::App& app, RefusalLog& refusals, const std::string& url) {
  const auto now = Clock::now();
  if (refusals.last && now - *refusals.last < kRefusalLogPause) {
    ++refusals.unlogged;
    return;
  }
  std::string line = "navigation refused: " + url.substr(0, kLoggedUrlBytes);
  if (url.size() > kLoggedUrlBytes) line += "...";
  if (refusals.unlogged > 0) {
    line += " (and " + std::to_string(refusals.unlogged) + " more since the last line)";
  }
  log_line(app, line);
  refusals.last = now;
  refusals.unlogged = 0;
}

// The hand-off of a link the page cannot show: only the user's own action in
// the top frame may start the desktop's browser or mail client.
void hand_off_or_refuse(const platform::App& app, RefusalLog& refusals,
                        const platform::NavigationRequest& request) {
  auto parsed = platform::url::parse(request.url);
  if (request.user_action && parsed && is_external_scheme(parsed->scheme())) {
    open_external(app, parsed.value());
    return;
  }
  log_refusal(app, refusals, request.url);
}

bool is_stopped_page(const std::string& target) {
  auto parsed = platform::url::parse(target);
  return parsed && parsed->scheme() == "orvo" && parsed->hostname() == "localhost" &&
         parsed->pathname() == kStoppedPagePath;
}

bool server_marked_stopped(const platform::App& app) {
  const auto* stopped = app.try_state<ServerStopped>();
  return stopped != nullptr && stopped->stopped.load();
}

// Everything outside the unreserved characters and "/" as %XX.
std::string query_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    }
  }
  return out;
}

bool on_main_navigation(const WeakApp& weak, const Url& server, RefusalLog& refusals,
                        const platform::NavigationRequest& request) {
  auto app = lock_app(weak);
  if (!app) return false;
  // The shell's own page of a stopped server, and only once it stopped.
  if (is_stopped_page(request.url)) return server_marked_stopped(*app);
  if (navigation_allowed(server, request.url)) {
    // Another program may have taken the port of a server that is gone:
    // nothing loads from it any more.
    if (!server_has_exited(*app)) return true;
    show_server_stopped(*app);
    log_refusal(*app, refusals, request.url);
    return false;
  }
  hand_off_or_refuse(*app, refusals, request);
  return false;
}

platform::NewWindowResponse on_main_new_window(const WeakApp& weak, RefusalLog& refusals,
                                               const platform::NavigationRequest& request) {
  if (auto app = lock_app(weak)) hand_off_or_refuse(*app, refusals, request);
  return platform::NewWindowResponse::Deny;
}

void on_main_page_load(const WeakApp& weak, std::chrono::nanoseconds reveal_delay,
                       platform::PageLoadEvent event) {
  auto app = lock_app(weak);
  if (!app) return;
  if (event == platform::PageLoadEvent::Finished) {
    schedule_reveal(*app, reveal_delay, "page-load fallback");
    log_line(*app, with_millis("page load finished"));
  } else {
    log_line(*app, with_millis("page load started"));
  }
}

void on_main_title_changed(const platform::Window& window, const std::string& title) {
  (void)window.set_title(title);
}

}  // namespace

std::string theme_seed_script(platform::Theme theme) {
  const char* fallback = theme == platform::Theme::Dark ? "dark" : "light";
  return std::string("(function(){try{var t=localStorage.getItem(\"vexo-theme\");if(!t){t=\"") +
         fallback +
         "\";localStorage.setItem(\"vexo-theme\",t);}var d=t===\"dark\";"
         "document.documentElement.classList.toggle(\"dark\",d);"
         "document.documentElement.style.colorScheme=d?\"dark\":\"light\";}catch(e){}})();";
}

bool navigation_allowed(const Url& server, const std::string& target) {
  auto parsed = platform::url::parse(target);
  if (!parsed) return false;
  const Url& next = parsed.value();
  const bool same_host = next.has_host() == server.has_host() &&
                         (!next.has_host() || next.hostname() == server.hostname());
  if (next.scheme() == server.scheme() && same_host &&
      next.effective_port() == server.effective_port()) {
    return true;
  }
  return next.scheme() == "about" && (next.pathname() == "blank" || next.pathname() == "srcdoc");
}

bool server_has_exited(const platform::App& app) {
  if (server_marked_stopped(app)) return true;
  auto* server = app.try_state<server::ServerProcess>();
  if (server == nullptr) return false;
  auto guard = server->slot().lock();
  if (guard.poisoned() || !guard->has_value()) return false;
  auto status = (*guard)->try_wait();
  return status && status.value().has_value();
}

std::string server_stopped_page_url(const platform::App& app) {
  std::string url = "orvo://localhost" + std::string(kStoppedPagePath);
  if (auto folder = app.path().app_log_dir()) {
    url += "?logs=" + query_text(platform::os::path_text(folder.value()));
  }
  return url;
}

void show_server_stopped(const platform::App& app) {
  app.manage<ServerStopped>();
  auto* stopped = app.try_state<ServerStopped>();
  if (stopped == nullptr || stopped->stopped.exchange(true)) return;
  // The engine's block comes first: it is in force before the navigation
  // below runs, so nothing the old document still asks for gets out.
  block_server_origin(app);
  // Posted: the guard that finds the server gone runs inside the engine's
  // own navigation decision.
  // Held weakly: the application keeps its queued tasks, so a strong copy
  // would never be freed if the loop never ran it.
  (void)app.run_on_main_thread([weak = WeakApp(app.core_ptr())] {
    auto app = lock_app(weak);
    if (!app) return;
    if (auto window = app->get_window(kMainWindowLabel)) {
      (void)window->navigate(server_stopped_page_url(*app));
    }
  });
  record_server_end(app);
}

bool call_admitted(const platform::App& app, const platform::Caller& caller) {
  const auto server = main_window_url();
  if (!server) return true;
  std::optional<Url> parsed;
  const Url* page = caller.parsed_url.get();
  if (page == nullptr) {
    auto read = platform::url::parse(caller.url);
    if (read) parsed = std::move(read.value());
    page = parsed ? &*parsed : nullptr;
  }
  if (page == nullptr || page->origin() != server->origin()) return true;
  if (!server_has_exited(app)) return true;
  show_server_stopped(app);
  return false;
}

std::optional<Url> main_window_url() {
  auto guard = main_window_url_cell().lock();
  if (guard.poisoned()) return std::nullopt;
  return *guard;
}

platform::Result<platform::Window> build_main_window(const platform::App& app, Url url) {
  return build_main_window(app, std::move(url), MainWindowOptions{});
}

platform::Result<platform::Window> build_main_window(const platform::App& app, Url url,
                                                     const MainWindowOptions& options) {
  {
    auto guard = main_window_url_cell().lock();
    if (!guard.poisoned()) *guard = url;
  }

  const std::optional<platform::Theme> theme = native_prefs::stored_theme(app);

  platform::WindowConfig config;
  config.label = kMainWindowLabel;
  config.url = url.href();
  config.title = "orvo";
  config.inner_size = {1440, 900};
  config.min_inner_size = platform::LogicalSize{900, 600};
  config.resizable = true;
  config.visible = false;
  config.decorations = false;
  config.drag_drop_handler = false;

  const WeakApp weak = app.core_ptr();
  // Both handlers run on the main thread only.
  auto refusals = std::make_shared<RefusalLog>();
  config.on_navigation = [weak, server = url,
                          refusals](const platform::NavigationRequest& request) {
    return on_main_navigation(weak, server, *refusals, request);
  };
  config.on_new_window = [weak, refusals](const platform::NavigationRequest& request) {
    return on_main_new_window(weak, *refusals, request);
  };
  config.on_page_load = [weak, delay = options.page_load_reveal_delay](
                            const platform::Window&, platform::PageLoadEvent event) {
    on_main_page_load(weak, delay, event);
  };
  config.on_title_changed = on_main_title_changed;
  handle_downloads(config, app, url);
  config.on_permission_request = [weak, server = url](const platform::PermissionRequest& request) {
    auto owner = lock_app(weak);
    if (!owner) return platform::PermissionAnswer::Deny;
    return answer_page_permission(*owner, server, request);
  };

  if (theme) {
    config.theme = *theme;
    config.init_scripts.push_back(theme_seed_script(*theme));
    if (!native_prefs::is_wayland_display()) {
      const platform::Rgba color =
          *theme == platform::Theme::Dark ? kDarkBackground : kLightBackground;
      config.background_color = color;
      config.webview_background_color = color;
    }
  }
  config.init_scripts.push_back(kDesktopMarkerScript);

  auto window = app.build_window(std::move(config));
  if (!window) return platform::Err{window.error()};

  log_line(app, with_millis("window built, hidden"));
  // A server that ended before this window existed: the guard refuses the
  // window's own first load, so the shell's page comes in its place.
  if (server_marked_stopped(app)) (void)window->navigate(server_stopped_page_url(app));

  auto watched = window->with_platform_webview([weak](platform::PlatformWebview& webview) {
    if (auto owner = lock_app(weak)) watch_webview_failures(*owner, webview);
  });
  if (!watched) {
    log_line(app, "webview recovery: could not reach the webview: " + watched.error());
  }
  return window;
}

}  // namespace orvo::core
