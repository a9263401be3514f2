#pragma once
// Native menus made from MenuItem descriptions, and popups on a window.

#include <functional>
#include <optional>

#include "platform/gtk/gtk_common.hpp"
#include "platform/menu.hpp"
#include "platform/result.hpp"
#include "platform/types.hpp"

namespace orvo::platform::gtk {

class GtkBackend;
class GtkWindowImpl;

// A new GtkMenu (floating reference) whose choices reach AppCore::menu_event.
// Predefined edit items act on `edit_target`, or on the backend's edit
// target at the time of the choice when it is nullptr. Main thread.
GtkWidget* build_gtk_menu(GtkBackend& backend, const Menu& menu, WebKitWebView* edit_target);

// Main thread: shows the menu on the window at the pointer, or at a logical
// point of the window, in place of any popup still shown (which ends as
// dismissed). `done` runs once: now on failure, or once the menu is
// dismissed and its choice (if any) was delivered.
void show_popup(GtkWindowImpl& window, const Menu& menu, std::optional<LogicalPosition> at,
                std::function<void(Result<void>)> done);

// Shows the menu on the window at the pointer, or at a logical point of the
// window, and returns once the menu is dismissed and its choice (if any) was
// delivered. From another thread the menu runs on the main thread while the
// caller waits; on the main thread it waits in a nested loop.
Result<void> popup_menu_on_window(GtkWindowImpl& window, const Menu& menu,
                                  std::optional<LogicalPosition> at);

// "CmdOrCtrl+Shift+C" and the like as a GTK key and modifiers; false when
// the text names no key.
bool parse_accelerator(const std::string& text, guint* key, GdkModifierType* modifiers);

}  // namespace orvo::platform::gtk
