#pragma once
// The plugins the application registered and what it gave each: single
// instance, start at sign-in, window state, clipboard, file dialogs,
// notifications, process control and the self-update registration. The
// backend gives them life on its desktop.

#include <optional>
#include <string>
#include <vector>

#include "platform/plugin.hpp"
#include "platform/result.hpp"

namespace orvo::platform::components::plugins {

class PluginTable {
 public:
  // The single-instance plugin, once the backend claimed the instance.
  void claimed(const Plugin& plugin) { names_.push_back(plugin.name); }
  // Any other plugin. Err for an unknown name, and for single-instance,
  // which is claimed before the display is opened or not at all.
  Result<void> add(const Plugin& plugin);

  const std::optional<AutostartSettings>& autostart() const { return autostart_; }
  const std::optional<WindowStateSettings>& window_state() const { return window_state_; }
  const std::optional<UpdaterSettings>& updater() const { return updater_; }
  bool clipboard() const { return clipboard_; }
  bool dialog() const { return dialog_; }
  bool notification() const { return notification_; }
  bool process() const { return process_; }

  // In the order they were registered.
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::optional<AutostartSettings> autostart_;
  std::optional<WindowStateSettings> window_state_;
  std::optional<UpdaterSettings> updater_;
  bool clipboard_ = false;
  bool dialog_ = false;
  bool notification_ = false;
  bool process_ = false;
};

}  // namespace orvo::platform::components::plugins
