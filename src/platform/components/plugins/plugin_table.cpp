#include "platform/components/plugins/plugin_table.hpp"

#include <any>

namespace orvo::platform::components::plugins {
namespace {

// The settings the plugin carries, or the defaults when it carries none.
template <class Settings>
Settings settings_of(const Plugin& plugin) {
  const auto* settings = std::any_cast<Settings>(&plugin.settings);
  return settings != nullptr ? *settings : Settings{};
}

}  // namespace

Result<void> PluginTable::add(const Plugin& plugin) {
  const std::string& name = plugin.name;
  if (name == "autostart") {
    autostart_ = settings_of<AutostartSettings>(plugin);
  } else if (name == "window-state") {
    window_state_ = settings_of<WindowStateSettings>(plugin);
  } else if (name == "clipboard-manager") {
    clipboard_ = true;
  } else if (name == "dialog") {
    dialog_ = true;
  } else if (name == "notification") {
    notification_ = true;
  } else if (name == "process") {
    process_ = true;
  } else if (name == "updater") {
    updater_ = settings_of<UpdaterSettings>(plugin);
  } else if (name == "single-instance") {
    return Err{"the single-instance plugin can only be registered when the app is built"};
  } else {
    return Err{"unknown plugin `" + name + "`"};
  }
  names_.push_back(name);
  return {};
}

}  // namespace orvo::platform::components::plugins
