#pragma once
// The shell's command handler for the 15 commands pages call.

#include <optional>
#include <string>

#include "platform/command.hpp"

namespace orvo::core {

// True when the name is one of the shell's commands (then the call is
// answered, now or by a task); false leaves the answer to the bridge.
bool dispatch_command(platform::CommandCall& call);

// The reveal reason of app_ready: "ui ready ({})" with the first 80 Unicode
// scalar values of the page's reason (none: the empty text).
std::string ui_ready_reason(const std::optional<std::string>& reason);

}  // namespace orvo::core
