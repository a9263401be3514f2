/*
 * Builds the main window hidden, gives it the stored theme, and wires the handlers that keep its
 * page on the server's origin. Links that leave that origin and requests for new windows are
 * refused here and offered to the desktop instead. A finished page load schedules the fallback
 * reveal. The URL of each build is kept in a guarded cell so that a rebuild can use it again.
 */
#include "lib/main_window.hpp"

#include <memory>
#include <utility>

#include "lib/log.hpp"
#include "lib/opener.hpp"
#include "lib/recovery.hpp"
#include "lib/start.hpp"
#include "lib/window_reveal.hpp"
#include "native_prefs/prefs.hpp"
#include "platform/guarded.hpp"

namespace orvo::lib {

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

// Gives nothing once the application is gone; the handlers below then skip their work instead of
// touching it.
std::optional<platform::App> lock_app(const WeakApp& weak) {
  if (auto core = weak.lock()) return platform::App(std::move(core));
  return std::nullopt;
}

// For example "page load started" becomes "page load started (+412ms)".
std::string with_millis(const std::string& message) {
  return message + " (+" + std::to_string(millis_since_start()) + "ms)";
}

// A target that does not parse is dropped, and open_external drops schemes other than http, https
// and mailto. A refused file: link therefore neither loads nor launches anything.
void hand_to_desktop(const platform::App& app, const std::string& target) {
  auto parsed = platform::url::parse(target);
  if (parsed) open_external(app, parsed.value());
}

// The refusal does not depend on the application: when it is gone the navigation is still blocked,
// only the hand-over is skipped.
bool on_main_navigation(const WeakApp& weak, const Url& server, const std::string& url) {
  if (navigation_allowed(server, url)) return true;
  if (auto app = lock_app(weak)) hand_to_desktop(*app, url);
  return false;
}

// Denies in every case, even for the server's own pages, so the page cannot open a second webview
// window this way.
platform::NewWindowResponse on_main_new_window(const WeakApp& weak, const std::string& url) {
  if (auto app = lock_app(weak)) hand_to_desktop(*app, url);
  return platform::NewWindowResponse::Deny;
}

void on_main_page_load(const WeakApp& weak, std::chrono::nanoseconds reveal_delay,
                       platform::PageLoadEvent event) {
  auto app = lock_app(weak);
  if (!app) return;
  // Only a finished load schedules the reveal; a started one is just logged.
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

// A value already in localStorage wins over the native theme: with "light" stored and Dark passed
// in, the page stays light. Only when nothing is stored is the fallback written and used. The
// inserted text is one of two fixed words, so it needs no escaping.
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
  // Two URLs without a host count as the same host; hostname is compared only when both have one.
  const bool same_host = next.has_host() == server.has_host() &&
                         (!next.has_host() || next.hostname() == server.hostname());
  if (next.scheme() == server.scheme() && same_host &&
      next.effective_port() == server.effective_port()) {
    return true;
  }
  return next.scheme() == "about" && (next.pathname() == "blank" || next.pathname() == "srcdoc");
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
    // Stored before the build, so the URL is kept even if the build fails. The inner scope
    // releases the lock before the slower work below.
    auto guard = main_window_url_cell().lock();
    if (!guard.poisoned()) *guard = url;
  }

  // Without a stored theme, the theme, both background colours and the seed script are left out.
  const std::optional<platform::Theme> theme = native_prefs::stored_theme(app);

  platform::WindowConfig config;
  config.label = kMainWindowLabel;
  config.url = url.href();
  config.title = "orvo";
  config.inner_size = {1440, 900};
  config.min_inner_size = platform::LogicalSize{900, 600};
  config.resizable = true;
  // Stays hidden until a reveal, so the user does not see an unpainted page.
  config.visible = false;
  config.decorations = false;
  config.drag_drop_handler = false;

  const WeakApp weak = app.core_ptr();
  // The handler owns its copy of the server URL, so later builds do not change what this window
  // may load.
  config.on_navigation = [weak, server = url](const std::string& target) {
    return on_main_navigation(weak, server, target);
  };
  config.on_new_window = [weak](const std::string& target) {
    return on_main_new_window(weak, target);
  };
  config.on_page_load = [weak, delay = options.page_load_reveal_delay](
                            const platform::Window&, platform::PageLoadEvent event) {
    on_main_page_load(weak, delay, event);
  };
  config.on_title_changed = on_main_title_changed;

  if (theme) {
    config.theme = *theme;
    config.init_scripts.push_back(theme_seed_script(*theme));
    // On Wayland only the colours are skipped; the theme and its script still apply.
    if (!native_prefs::is_wayland_display()) {
      const platform::Rgba color =
          *theme == platform::Theme::Dark ? kDarkBackground : kLightBackground;
      config.background_color = color;
      config.webview_background_color = color;
    }
  }
  // Outside the theme branch, because the page needs the marker class with or without a stored
  // theme.
  config.init_scripts.push_back(kDesktopMarkerScript);

  auto window = app.build_window(std::move(config));
  if (!window) return platform::Err{window.error()};

  log_line(app, with_millis("window built, hidden"));

  // Possible only now that the window exists. A failure here costs the recovery from webview
  // crashes but not the window, so it is logged and the window is still returned.
  auto watched = window->with_platform_webview([weak](platform::PlatformWebview& webview) {
    if (auto owner = lock_app(weak)) watch_webview_failures(*owner, webview);
  });
  if (!watched) {
    log_line(app, "webview recovery: could not reach the webview: " + watched.error());
  }
  return window;
}

}  // namespace orvo::lib
