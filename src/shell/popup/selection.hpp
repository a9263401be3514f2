#pragma once
// The slot where the pending popup menu waits for its choice.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/channel.hpp"
#include "platform/guarded.hpp"

namespace orvo::popup {

// The popup that waits for its choice: its number and its channel's
// sending end.
struct ArmedPopup {
  std::uint64_t n = 0;
  platform::Sender<std::string> sender;
};

// Holds the latest armed popup, or nothing.
struct PopupMenuSelection : platform::Guarded<std::optional<ArmedPopup>> {
  PopupMenuSelection() = default;
};

}  // namespace orvo::popup
