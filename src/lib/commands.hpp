#pragma once
// The shell's command handler for the 15 commands pages call.

#include "platform/command.hpp"

namespace orvo::lib {

// True when the name is one of the shell's commands (then the call is
// answered, now or by a task); false leaves the answer to the bridge.
bool dispatch_command(platform::CommandCall& call);

}  // namespace orvo::lib
