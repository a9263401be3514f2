#pragma once
// A webview's permission requests and web notifications.
//
// Every request the engine makes (notifications, geolocation, camera,
// microphone, screen capture, pointer lock, ...) is answered at once by the
// window's handler, Deny without one; none is left pending. The engine asks
// for a notification permission only upon the user's action, and the top
// frame's relay (gtk_bridge.cpp) reports the user's actions in the top frame
// only, so a request without one just before it came of a sub-frame. The
// notifications a page then shows go to the desktop's notification service;
// a click on one tells the page and shows its window. Main thread.

#include <functional>

#include "platform/gtk/gtk_common.hpp"
#include "platform/webview.hpp"

namespace orvo::platform::gtk {

class GtkBackend;

void install_permissions(GtkBackend& backend, WebKitWebView* webview,
                         std::function<PermissionAnswer(const PermissionRequest&)> handler);

}  // namespace orvo::platform::gtk
