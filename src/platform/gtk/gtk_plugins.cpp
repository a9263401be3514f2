#include "platform/gtk/gtk_plugins.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/app_core.hpp"
#include "platform/components/updater/updater.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_single_instance.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/gtk_window_state.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/process.hpp"
#include "platform/os/system.hpp"

namespace orvo::platform::gtk {
namespace {

constexpr std::chrono::milliseconds kChildrenEndBound{2000};

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Err{error.message() + " (os error " + std::to_string(error.value()) + ")"};
  return path;
}

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop
Result<std::filesystem::path> autostart_entry_path(GtkBackend& backend) {
  auto config = os::xdg_config_home();
  if (!config) return Err{config.error()};
  return *config / "autostart" / (backend.core().context().identity.identifier + ".desktop");
}

Result<Json> autostart_command(GtkBackend& backend, const AutostartSettings& settings,
                               std::string_view command) {
  auto entry = autostart_entry_path(backend);
  if (!entry) return Err{entry.error()};
  if (command == "is_enabled") return Json(os::is_regular_file(*entry));
  if (command == "disable") {
    if (::unlink(entry->c_str()) != 0 && errno != ENOENT) {
      return Err{std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")"};
    }
    return Json(nullptr);
  }
  auto executable = executable_path();
  if (!executable) return Err{executable.error()};
  if (auto made = os::create_dir_all(entry->parent_path()); !made) return Err{made.error()};
  const std::string text = autostart_entry_text(backend.core().context().identity.product_name,
                                                executable->string(), settings.args);
  if (auto written = os::write_file_atomic(*entry, text); !written) return Err{written.error()};
  return Json(nullptr);
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  const bool needs_quotes =
      argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  if (needs_quotes) quoted += '"';
  for (const char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';  // "%%" is a literal percent sign, not a field code
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  // Then the escapes of every string value of a desktop entry.
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string autostart_entry_text(const std::string& name, const std::string& executable,
                                 const std::vector<std::string>& args) {
  std::string exec = quote_exec_argument(executable);
  for (const std::string& arg : args) exec += " " + quote_exec_argument(arg);
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name + "\nComment=" + name +
         " startup script\nExec=" + exec +
         "\nStartupNotify=false\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

bool handle_autostart_call(GtkBackend& backend, const AutostartSettings& settings,
                           std::string_view command, CommandCall& call) {
  if (command != "enable" && command != "disable" && command != "is_enabled") return false;
  auto answer = autostart_command(backend, settings, command);
  if (answer) {
    call.responder.resolve(std::move(answer.value()));
  } else {
    call.responder.reject(Json(answer.error()));
  }
  return true;
}

PluginHost::PluginHost(GtkBackend& backend) : backend_(backend) {
  if (auto executable = executable_path()) executable_ = std::move(executable.value());
}

PluginHost::~PluginHost() = default;

Result<void> PluginHost::claim_single_instance(const Plugin& plugin) {
  const auto* settings = std::any_cast<SingleInstanceSettings>(&plugin.settings);
  auto claimed =
      SingleInstance::claim(backend_, settings != nullptr ? *settings : SingleInstanceSettings{});
  if (!claimed) return Err{claimed.error()};
  single_instance_ = std::move(claimed.value());
  names_.push_back(plugin.name);
  return {};
}

Result<void> PluginHost::add(const Plugin& plugin) {
  const std::string& name = plugin.name;
  if (name == "autostart") {
    const auto* settings = std::any_cast<AutostartSettings>(&plugin.settings);
    autostart_ = settings != nullptr ? *settings : AutostartSettings{};
  } else if (name == "window-state") {
    const auto* settings = std::any_cast<WindowStateSettings>(&plugin.settings);
    auto folder = backend_.core().path().app_config_dir();
    const WindowStateSettings chosen = settings != nullptr ? *settings : WindowStateSettings{};
    window_state_ = std::make_unique<WindowStateStore>(
        folder ? std::optional<std::filesystem::path>(*folder / chosen.filename) : std::nullopt,
        chosen.flags);
  } else if (name == "clipboard-manager") {
    clipboard_ = true;
  } else if (name == "dialog") {
    dialog_ = true;
  } else if (name == "notification") {
    notification_ = true;
  } else if (name == "process") {
    process_ = true;
  } else if (name == "updater") {
    const auto* settings = std::any_cast<UpdaterSettings>(&plugin.settings);
    updater_ =
        make_updater(backend_, settings != nullptr ? *settings : UpdaterSettings{}, executable_);
  } else if (name == "single-instance") {
    return Err{"the single-instance plugin can only be registered when the app is built"};
  } else {
    return Err{"unknown plugin `" + name + "`"};
  }
  names_.push_back(name);
  return {};
}

bool PluginHost::handle(std::string_view component, std::string_view command, CommandCall& call) {
  if (component == "autostart" && autostart_) {
    return handle_autostart_call(backend_, *autostart_, command, call);
  }
  if (component == "clipboard-manager" && clipboard_) return handle_clipboard_call(command, call);
  if (component == "dialog" && dialog_) return handle_file_dialog_call(backend_, command, call);
  if (component == "notification" && notification_) {
    return handle_notification_call(backend_, command, call);
  }
  if (component == "process" && process_ && command == "restart") {
    call.responder.resolve(Json(nullptr));
    backend_.request_restart();
    return true;
  }
  if (component == "updater" && updater_) {
    return handle_updater_call(backend_, updater_, command, call);
  }
  return false;
}

void PluginHost::window_built(GtkWindowImpl& window) {
  if (window_state_) window_state_->restore(window);
}

void PluginHost::window_closing(GtkWindowImpl& window) {
  if (window_state_) window_state_->save(window);
}

void PluginHost::before_exit() {
  if (window_state_) {
    for (const auto& window : backend_.live_windows()) window_state_->save(*window);
  }
}

void PluginHost::restart_process() {
  if (executable_.empty()) {
    std::fprintf(stderr, "orvo: restart failed: the executable's path is not known\n");
    return;
  }
  // The fresh process must find the instance lock free.
  if (single_instance_) single_instance_->release();
  std::vector<std::string> args = os::process_arguments();
  if (args.empty()) args.push_back(executable_.string());
  // The stopped server and the webview's processes would otherwise stay as
  // zombies of the new image, which knows nothing of them: end and reap them
  // first, bounded, so a hung child cannot hold the restart.
  (void)os::end_children(kChildrenEndBound);
  std::fflush(stdout);
  std::fflush(stderr);
  // What the start took out of its environment (a token the user gave)
  // reaches the new image again, and still no child.
  auto replaced = os::replace_image(executable_, std::move(args));
  std::fprintf(stderr, "orvo: restart failed: %s\n", replaced.error().c_str());
}

}  // namespace orvo::platform::gtk
