#pragma once
// The `autostart` plugin: start at sign-in through the XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<identifier>.desktop) on Linux, or the per-user
// Run registry value named after the product on Windows (windows/), each of
// which runs this executable with the arguments the application chose.

#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/plugin.hpp"
#include "platform/result.hpp"

namespace orvo::platform::components::plugins {

// Whether `command` is one of the plugin's.
bool is_autostart_command(std::string_view command);
// enable, disable or is_enabled for the application of that identifier and
// product name: the answer, or the error text.
Result<Json> run_autostart_command(const AutostartSettings& settings, const std::string& identifier,
                                   const std::string& product_name, std::string_view command);

// The text of the XDG entry.
std::string autostart_entry_text(const std::string& name, const std::string& executable,
                                 const std::vector<std::string>& args);
// One argument of an Exec line, quoted and escaped as desktop entries need.
std::string quote_exec_argument(std::string_view argument);

}  // namespace orvo::platform::components::plugins
