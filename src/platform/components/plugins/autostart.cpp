#include "platform/components/plugins/autostart.hpp"

#include <filesystem>
#include <string>

#include "platform/components/plugins/process_restart.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/system.hpp"

namespace orvo::platform::components::plugins {
namespace {

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop
Result<std::filesystem::path> autostart_entry_path(const std::string& identifier) {
  auto config = os::xdg_config_home();
  if (!config) return Err{config.error()};
  return *config / "autostart" / (identifier + ".desktop");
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

bool is_autostart_command(std::string_view command) {
  return command == "enable" || command == "disable" || command == "is_enabled";
}

Result<Json> run_autostart_command(const AutostartSettings& settings, const std::string& identifier,
                                   const std::string& product_name, std::string_view command) {
  auto entry = autostart_entry_path(identifier);
  if (!entry) return Err{entry.error()};
  if (command == "is_enabled") return Json(os::is_regular_file(*entry));
  if (command == "disable") {
    if (auto removed = os::remove_file(*entry); !removed) return Err{removed.error()};
    return Json(nullptr);
  }
  auto executable = running_executable();
  if (!executable) return Err{executable.error()};
  if (auto made = os::create_dir_all(entry->parent_path()); !made) return Err{made.error()};
  const std::string text =
      autostart_entry_text(product_name, os::path_text(*executable), settings.args);
  if (auto written = os::write_file_atomic(*entry, text); !written) return Err{written.error()};
  return Json(nullptr);
}

}  // namespace orvo::platform::components::plugins
