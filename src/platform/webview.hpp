#pragma once
// Hooks of a window's webview.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// A download that a page of the window starts, before anything is written.
struct DownloadRequest {
  std::string url;       // what is fetched: http(s), data: or blob:
  std::string page_url;  // the document in the window's top frame
};

// What became of a download that was let through. Names are the file's own
// in the folder; sizes in bytes.
struct DownloadEvent {
  enum class Kind { Started, Finished, Failed };
  Kind kind = Kind::Started;
  std::string name;
  std::string folder;
  // Started: the announced size, when the response gave one; Finished and
  // Failed: the bytes received.
  std::optional<std::uint64_t> bytes;
  std::string error;  // Failed only
};

// What a page asks the engine's permission for.
enum class PermissionKind {
  Notification,
  Geolocation,
  Camera,
  Microphone,
  CameraAndMicrophone,
  ScreenCapture,
  MediaDevices,  // the list of cameras and microphones
  PointerLock,
  Clipboard,
  MediaKeySystem,
  MediaPlugins,
  StorageAccess,
  Other
};

// "notification", "geolocation", "camera", ...: the kind as logs name it.
std::string_view permission_kind_name(PermissionKind kind);

struct PermissionRequest {
  PermissionKind kind = PermissionKind::Other;
  // The serialised origin of the window's top document ("null" when it has
  // none); the engine does not say which frame asks.
  std::string origin;
  // The user acted (a click or key press) in the window's top frame just
  // now. The engine asks for a notification permission only upon a user's
  // action, so without one in the top frame the request came of a sub-frame.
  bool top_frame_user_action = false;
};
enum class PermissionAnswer { Grant, Deny };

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
