#pragma once
// The slot where the pending popup menu waits for its choice.

#include <optional>
#include <string>

#include "platform/channel.hpp"
#include "platform/guarded.hpp"

namespace orvo::popup {

// Holds the sending end of the latest armed popup's channel, or nothing.
struct PopupMenuSelection : platform::Guarded<std::optional<platform::Sender<std::string>>> {
  PopupMenuSelection() = default;
};

}  // namespace orvo::popup
