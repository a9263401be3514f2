#pragma once
// Hooks of a window's webview.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace orvo::platform {

enum class PageLoadEvent { Started, Finished };

// A navigation, or a new window, that a page asks for.
struct NavigationRequest {
  std::string url;
  // It came of the user's own action (a click or key press) in the window's
  // top frame, just now: a followed link, or a new window opened on it.
  // Never true for what a sub-frame or a script on its own starts. An action
  // counts for one refused navigation only.
  bool user_action = false;
};
enum class NewWindowResponse { Allow, Deny };

// Details that only some engines report with a process failure.
struct ProcessFailureDetails {
  std::int32_t reason = -1;
  std::uint32_t exit_code = 0;
};

// A failed webview process. kind follows the browser-process (0), render
// process exited (1), unresponsive (2), ... numbering; on WebKitGTK only
// kind 1 occurs, with a reason.
struct ProcessFailure {
  std::int32_t kind = -1;
  std::optional<ProcessFailureDetails> details;
};

// The engine-level webview of a window, reached on the main thread.
class PlatformWebview {
 public:
  virtual ~PlatformWebview() = default;
  // Subscribes for the webview's whole life; fails when the engine's webview
  // cannot be reached.
  virtual Result<void> add_process_failed_handler(
      std::function<void(const ProcessFailure&)> handler) = 0;
};

}  // namespace orvo::platform
