#pragma once
// The engine's own keys of a page: Ctrl+plus (equals, keypad plus),
// Ctrl+minus and Ctrl+0 zoom the whole page, Ctrl+wheel too; Ctrl+P prints
// as the page's window.print() does; Ctrl+F and F3 find (gtk_find_bar.hpp).
//
// Keys reach the page first: the webview hands a key press back to its
// widget only when the page left it alone (no preventDefault in its keydown
// handler, no default action of the engine), and only those arrive here.
// The zoom level is the webview's, so it lasts through reloads and a new
// web process, and a new start begins at 100 %. Main thread.

#include "platform/gtk/gtk_common.hpp"

namespace orvo::platform::gtk {

// Adds the keys, the wheel and the find bar (over `overlay`) to the webview.
void install_page_keys(WebKitWebView* webview, GtkOverlay* overlay);

}  // namespace orvo::platform::gtk
