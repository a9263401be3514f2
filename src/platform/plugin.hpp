#pragma once
// Plugins are descriptions with their settings; the backend gives them life
// when the application is built (or when one is registered later).

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvo::platform {

class App;

struct Plugin {
  std::string name;  // "single-instance", "autostart", "clipboard-manager", ...
  std::any settings;
};

struct SingleInstanceSettings {
  std::function<void(const App&, std::vector<std::string> args, std::string cwd)>
      on_second_instance;
};
struct AutostartSettings {
  std::vector<std::string> args;
};
struct WindowStateSettings {
  std::uint32_t flags =
      0;  // size 1, position 2, maximised 4, visible 8, decorations 16, fullscreen 32
  std::string filename = ".window-state.json";
};
struct UpdaterSettings {
  std::string pubkey;
  // PEM file of the only authorities the update server is trusted through;
  // empty: the system's trust store. Fixed when the program is built.
  std::string trust_ca_file;
  // Receives the updater's lines for the log, from any thread; none when empty.
  std::function<void(const std::string&)> log;
};

namespace plugins {
Plugin single_instance(
    std::function<void(const App&, std::vector<std::string>, std::string)> on_second_instance);
Plugin autostart(std::vector<std::string> args);
Plugin clipboard_manager();
Plugin dialog();
Plugin notification();
Plugin process();
Plugin window_state(std::uint32_t flags);
Plugin updater(std::string pubkey, std::string trust_ca_file = {},
               std::function<void(const std::string&)> log = {});
}  // namespace plugins

}  // namespace orvo::platform
