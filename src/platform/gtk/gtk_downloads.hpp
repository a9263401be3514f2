#pragma once
// Downloads: what a page of a window starts is let through or refused by the
// window's handler, saved under a safe name into the user's download folder
// as a partial file renamed once complete, and told to the desktop.

#include <string>

#include "platform/gtk/gtk_common.hpp"

namespace orvo::platform::gtk {

class GtkWindowImpl;

// Hooks every download of the context. Main thread, once per context.
void watch_downloads(WebKitWebContext* context);

// Ties the window's webview to its downloads: they reach its handlers, and
// those still running end (their partial files removed) with the webview.
void watch_window_downloads(GtkWindowImpl& window);

// The process ends: the window's running downloads fail now and leave no
// partial file.
void end_window_downloads(GtkWindowImpl& window);

// A data: or blob: navigation may turn out a download (a link's download
// attribute makes one before any response, an attachment or a type the
// engine cannot show one with it): the navigation guard sees it only with
// its response, once it proved to be none.
bool guarded_with_response(const std::string& url);

// The response policy: an attachment, or a type the engine cannot show,
// becomes a download; a data: or blob: document to be shown goes to the
// window's navigation guard. TRUE when it decided.
gboolean decide_download_response(GtkWindowImpl& window, WebKitPolicyDecision* decision);

}  // namespace orvo::platform::gtk
