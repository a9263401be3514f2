#pragma once
// The plugins the application registers, given life on this desktop:
// single instance, start at sign-in, window state, clipboard, file dialogs,
// notifications, process control and the self-update registration. Which
// are registered, with what, is the plugin table's (components/plugins).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command.hpp"
#include "platform/components/plugins/plugin_table.hpp"
#include "platform/plugin.hpp"
#include "platform/result.hpp"

namespace orvo::platform::components::updater {
class Updater;
}
namespace orvo::platform::components::window_state {
class WindowStateStore;
}

namespace orvo::platform::gtk {

class GtkBackend;
class GtkWindowImpl;
class SingleInstance;

// The backend's plugins (its code is gtk_backend.cpp's, beside their owner).
class PluginHost {
 public:
  explicit PluginHost(GtkBackend& backend);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // The single-instance plugin, before the display is opened. A second start
  // hands its arguments and working folder to the first and ends the process
  // with 0 here; Err when the running instance cannot be reached.
  Result<void> claim_single_instance(const Plugin& plugin);
  // Any other plugin (main thread). Err for an unknown name.
  Result<void> add(const Plugin& plugin);
  // "plugin:<component>|<command>" calls of the registered plugins.
  bool handle(std::string_view component, std::string_view command, CommandCall& call);

  // Window state: restored when a window is built, saved when it closes or
  // the application ends. Main thread.
  void window_built(GtkWindowImpl& window);
  void window_closing(GtkWindowImpl& window);
  // Main thread, once the Exit event was delivered.
  void before_exit();
  // Replaces the process with a fresh start of the executable (same
  // arguments; the environment gets back what the start took out of it);
  // returns only when that failed. The executable is the path
  // recorded at start: after an update swapped the install folder,
  // /proc/self/exe names the old tree.
  void restart_process();

  std::vector<std::string> names() const { return table_.names(); }

 private:
  GtkBackend& backend_;
  components::plugins::PluginTable table_;
  std::unique_ptr<SingleInstance> single_instance_;
  std::unique_ptr<components::window_state::WindowStateStore> window_state_;
  std::shared_ptr<components::updater::Updater> updater_;
  std::filesystem::path executable_;  // recorded at start; empty when unknown
};

// ---- the plugins' commands (main thread); true when the name is theirs ----
bool handle_clipboard_call(std::string_view command, CommandCall& call);
bool handle_file_dialog_call(GtkBackend& backend, std::string_view command, CommandCall& call);
bool handle_notification_call(GtkBackend& backend, std::string_view command, CommandCall& call);

}  // namespace orvo::platform::gtk
