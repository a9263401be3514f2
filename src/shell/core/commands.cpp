#include "shell/core/commands.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/app.hpp"
#include "platform/runtime.hpp"
#include "platform/url/url.hpp"
#include "shell/core/opener.hpp"
#include "shell/core/window_reveal.hpp"
#include "shell/native_prefs/cache_cleanup.hpp"
#include "shell/native_prefs/prefs.hpp"
#include "shell/popup/popup_menu.hpp"
#include "shell/server/state.hpp"

namespace orvo::core {
namespace {

using platform::CommandCall;
using platform::Err;
using platform::Json;
using platform::Result;

// What a synchronous body answers: a value, or a failure text.
using Answer = Result<Json>;

constexpr std::size_t kReasonScalars = 80;
constexpr platform::Rgba kDarkBackground{28, 28, 30, 255};
constexpr platform::Rgba kLightBackground{247, 247, 245, 255};

Answer null_answer() {
  return Json(nullptr);
}

Answer from(Result<void> done) {
  if (!done) return Err{done.error()};
  return null_answer();
}

// The first `limit` Unicode scalar values of a UTF-8 text, never splitting one.
std::string first_scalars(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xc0) == 0x80) continue;  // a continuation byte
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}

// ---- synchronous bodies ----

Answer quit_app(const CommandCall& call) {
  stop_server_and_exit(*call.app);
  return null_answer();
}

Answer app_ready(const CommandCall& call) {
  auto reason = platform::arg_optional_string(call, "reason");
  if (!reason) return Err{reason.error()};
  return from(post_ui_ready_reveal(*call.app, ui_ready_reason(reason.value())));
}

Answer show_main_window_cmd(const CommandCall& call) {
  show_main_window(*call.app);
  return null_answer();
}

Answer set_close_quits(const CommandCall& call) {
  auto quit = platform::arg_bool(call, "quit");
  if (!quit) return Err{quit.error()};
  auto* close_quits = call.app->try_state<server::CloseQuits>();
  if (close_quits == nullptr) return null_answer();
  auto flag = close_quits->lock();
  if (flag.poisoned()) return Err{"close-behavior lock poisoned"};
  *flag = quit.value();
  return null_answer();
}

Answer set_ui_theme(const CommandCall& call) {
  auto name = platform::arg_string(call, "theme");
  if (!name) return Err{name.error()};
  const auto theme = native_prefs::parse_theme(name.value());
  if (!theme) return Err{"theme must be \"light\" or \"dark\""};
  const platform::App& app = *call.app;
  Json prefs = native_prefs::read_ui_prefs(app);
  prefs["theme"] = std::string(native_prefs::theme_name(*theme));
  if (auto written = native_prefs::write_ui_prefs(app, prefs); !written) {
    return Err{written.error()};
  }
  auto window = app.get_window("main");
  if (!window) return null_answer();
  // The file is what counts; a window that cannot follow keeps its look.
  (void)window->set_theme(*theme);
  if (!native_prefs::is_wayland_display()) {
    const auto color = *theme == platform::Theme::Dark ? kDarkBackground : kLightBackground;
    if (window->set_background_color(color)) (void)window->set_webview_background_color(color);
  }
  return null_answer();
}

Answer open_path(const CommandCall& call) {
  auto path = platform::arg_string(call, "path");
  if (!path) return Err{path.error()};
  return from(open_in_explorer(*call.app, path.value()));
}

Answer reveal_item(const CommandCall& call) {
  auto path = platform::arg_string(call, "path");
  if (!path) return Err{path.error()};
  return from(reveal_item_in_dir(*call.app, path.value()));
}

Answer open_log_dir_cmd(const CommandCall& call) {
  return from(open_log_dir(*call.app));
}

Answer open_external_url(const CommandCall& call) {
  auto text = platform::arg_string(call, "url");
  if (!text) return Err{text.error()};
  auto url = platform::url::parse(text.value());
  if (!url) return Err{url.error()};
  if (!is_external_scheme(url->scheme())) {
    return Err{"Only http, https, and mailto URLs can be opened externally"};
  }
  return from(launch_external(*call.app, url.value()));
}

Answer get_desktop_api_token(const CommandCall& call) {
  const auto* token = call.app->try_state<server::DesktopApiToken>();
  // Managed before any page can call; its absence is the builder's mistake.
  if (token == nullptr) return Err{"state DesktopApiToken is not managed"};
  return Json(token->token);
}

// ---- asynchronous bodies (run as tasks on the runtime) ----

void list_apps_for_file(CommandCall call) {
  if (auto path = platform::arg_string(call, "path"); !path) {
    return call.responder.reject(path.error());
  }
  call.responder.resolve(Json::array());
}

void open_path_with(CommandCall call) {
  for (const char* key : {"path", "app"}) {
    if (auto arg = platform::arg_string(call, key); !arg) return call.responder.reject(arg.error());
  }
  call.responder.reject("Open With is only supported on macOS");
}

void clear_app_cache(CommandCall call) {
  // The walk runs on the blocking pool; no worker waits for it.
  call.app->runtime().spawn_blocking<std::uint64_t>(
      native_prefs::purge_app_caches_task(*call.app),
      [responder = call.responder](Result<std::uint64_t> freed) {
        if (!freed) return responder.reject(freed.error());
        responder.resolve(Json(freed.value()));
      });
}

void show_popup_menu(CommandCall call) {
  popup::show_popup_menu(std::move(call));
}

using SyncBody = Answer (*)(const CommandCall&);
using AsyncBody = void (*)(CommandCall);

struct Command {
  std::string_view name;
  SyncBody sync = nullptr;
  AsyncBody async = nullptr;
};

constexpr Command kCommands[] = {
    {"quit_app", quit_app},
    {"app_ready", app_ready},
    {"window_painted", [](const CommandCall&) { return null_answer(); }},
    {"show_main_window_cmd", show_main_window_cmd},
    {"set_close_quits", set_close_quits},
    {"set_ui_theme", set_ui_theme},
    {"open_path", open_path},
    {"reveal_item_in_dir", reveal_item},
    {"open_log_dir", open_log_dir_cmd},
    {"open_external_url", open_external_url},
    {"get_desktop_api_token", get_desktop_api_token},
    {"list_apps_for_file", nullptr, list_apps_for_file},
    {"open_path_with", nullptr, open_path_with},
    {"show_popup_menu", nullptr, show_popup_menu},
    {"clear_app_cache", nullptr, clear_app_cache},
};

}  // namespace

std::string ui_ready_reason(const std::optional<std::string>& reason) {
  return "ui ready (" + first_scalars(reason.value_or(""), kReasonScalars) + ")";
}

bool dispatch_command(platform::CommandCall& call) {
  const Command* command = nullptr;
  for (const auto& candidate : kCommands) {
    if (candidate.name == call.name) command = &candidate;
  }
  if (command == nullptr) return false;
  if (command->async != nullptr) {
    // The task owns a copy; the responder it holds answers the same call.
    auto task = std::make_shared<CommandCall>(call);
    auto& runtime = task->app->runtime();
    runtime.spawn([task, body = command->async] { body(std::move(*task)); });
    return true;
  }
  auto answer = command->sync(call);
  if (answer) {
    call.responder.resolve(std::move(answer.value()));
  } else {
    call.responder.reject(answer.error());
  }
  return true;
}

}  // namespace orvo::core
