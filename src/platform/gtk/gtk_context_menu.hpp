#pragma once
// The engine's context menu in a window with no browser window beside it:
// "Open Link" and "Open Link in New Window" act as the user's own click on
// the link, and items that would need another window or a download the
// window refuses are left out.

namespace orvo::platform::gtk {

class GtkWindowImpl;

// Main thread; once per window.
void watch_context_menu(GtkWindowImpl& window);

}  // namespace orvo::platform::gtk
