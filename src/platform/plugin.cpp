#include "platform/plugin.hpp"

#include <utility>

namespace orvo::platform::plugins {

Plugin single_instance(
    std::function<void(const App&, std::vector<std::string>, std::string)> on_second_instance) {
  return {"single-instance", SingleInstanceSettings{std::move(on_second_instance)}};
}

Plugin autostart(std::vector<std::string> args) {
  return {"autostart", AutostartSettings{std::move(args)}};
}

Plugin clipboard_manager() {
  return {"clipboard-manager", {}};
}

Plugin dialog() {
  return {"dialog", {}};
}

Plugin notification() {
  return {"notification", {}};
}

Plugin process() {
  return {"process", {}};
}

Plugin window_state(std::uint32_t flags) {
  WindowStateSettings settings;
  settings.flags = flags;
  return {"window-state", std::move(settings)};
}

Plugin updater(std::string pubkey, std::string trust_ca_file,
               std::function<void(const std::string&)> log) {
  return {"updater", UpdaterSettings{std::move(pubkey), std::move(trust_ca_file), std::move(log)}};
}

}  // namespace orvo::platform::plugins
