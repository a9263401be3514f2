/*
 * Turns menu descriptions into GTK menus, shows them as popups and parses accelerator text. Each
 * item that can be chosen owns an ItemAction through its "activate" connection; a choice either
 * runs an editing command on a web view or goes to the core as a menu event. A popup's state
 * travels in a PopupRun from show_popup through the "deactivate" handler to an idle callback,
 * which destroys the menu and reports the end. The display remembers the menu on screen, so that a
 * new popup can dismiss the old one. GTK is touched on the main thread only; popup_menu_on_window
 * posts there when called from elsewhere.
 */
#include "platform/gtk/gtk_menu.hpp"

#include <cctype>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "platform/app_core.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/thread.hpp"

namespace orvo::platform::gtk {
namespace {

// What choosing one item does; owned by the item's signal connection.
struct ItemAction {
  GtkBackend* backend = nullptr;
  std::string id;
  bool predefined = false;
  PredefinedItem which = PredefinedItem::Copy;
  WebKitWebView* target = nullptr;  // weak; nullptr: the backend's edit target
  // Tells a view that was given and has since died (target is nullptr, this is true) from one that
  // was never given.
  bool has_target = false;

  // GTK holds the address of target while the view lives, so it must be withdrawn before this
  // memory is freed. A view that died first has already set target to nullptr and needs nothing.
  ~ItemAction() {
    if (target != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(target), reinterpret_cast<gpointer*>(&target));
    }
  }
};

// Called by GObject when the signal connection's closure is let go, normally as the item is
// destroyed; this is the only place that deletes an action.
void free_action(gpointer data, GClosure*) {
  delete static_cast<ItemAction*>(data);
}

const char* editing_command(PredefinedItem which) {
  switch (which) {
    case PredefinedItem::Cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case PredefinedItem::Copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case PredefinedItem::Paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case PredefinedItem::Undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case PredefinedItem::Redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case PredefinedItem::SelectAll:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
  }
  // Reached only by a value outside the enum.
  return WEBKIT_EDITING_COMMAND_COPY;
}

const char* default_label(PredefinedItem which) {
  switch (which) {
    case PredefinedItem::Cut:
      return "Cut";
    case PredefinedItem::Copy:
      return "Copy";
    case PredefinedItem::Paste:
      return "Paste";
    case PredefinedItem::Undo:
      return "Undo";
    case PredefinedItem::Redo:
      return "Redo";
    case PredefinedItem::SelectAll:
      return "Select All";
  }
  return "";
}

// Display text only: the result goes through parse_accelerator to the item's label, and no key is
// bound.
const char* default_accelerator(PredefinedItem which) {
  switch (which) {
    case PredefinedItem::Cut:
      return "Ctrl+X";
    case PredefinedItem::Copy:
      return "Ctrl+C";
    case PredefinedItem::Paste:
      return "Ctrl+V";
    case PredefinedItem::Undo:
      return "Ctrl+Z";
    case PredefinedItem::Redo:
      return "Ctrl+Shift+Z";
    case PredefinedItem::SelectAll:
      return "Ctrl+A";
  }
  return "";
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  if (action->predefined) {
    // If the given view has died, the choice does nothing; it does not fall back to whatever the
    // backend is editing now.
    WebKitWebView* view = action->has_target ? action->target : action->backend->edit_target();
    if (view != nullptr)
      webkit_web_view_execute_editing_command(view, editing_command(action->which));
    return;  // the platform's own items carry no menu event
  }
  action->backend->core().menu_event(MenuEvent{action->id});
}

// Draws the shortcut beside the label without registering it with an accelerator group, so
// pressing the keys does not activate the item from here. Text that does not parse leaves the item
// without a shortcut.
void show_accelerator(GtkWidget* item, const std::string& text) {
  guint key = 0;
  GdkModifierType modifiers{};
  if (!parse_accelerator(text, &key, &modifiers)) return;
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (label != nullptr && GTK_IS_ACCEL_LABEL(label)) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
  }
}

void connect_action(GtkWidget* item, GtkBackend& backend, const MenuItem& description,
                    WebKitWebView* edit_target) {
  // On the heap because both the signal connection and the weak pointer keep its address; it must
  // not be moved or copied afterwards.
  auto* action = new ItemAction;
  action->backend = &backend;
  action->id = description.id;
  action->predefined = description.kind == MenuItem::Kind::Predefined;
  action->which = description.predefined;
  if (edit_target != nullptr) {
    action->target = edit_target;
    action->has_target = true;
    // GTK clears action->target when the view is finalized, so a later choice sees nullptr and not
    // a dangling pointer.
    g_object_add_weak_pointer(G_OBJECT(edit_target), reinterpret_cast<gpointer*>(&action->target));
  }
  g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), action, free_action,
                        GConnectFlags{});
}

// Declared ahead because make_item and append_items call each other, once for every level of
// submenu.
void append_items(GtkBackend& backend, GtkMenuShell* shell, const std::vector<MenuItem>& items,
                  WebKitWebView* edit_target);

GtkWidget* make_item(GtkBackend& backend, const MenuItem& description, WebKitWebView* edit_target) {
  GtkWidget* item = nullptr;
  switch (description.kind) {
    case MenuItem::Kind::Separator:
      // Returns early: a separator has no action, and its enabled flag is not applied.
      return gtk_separator_menu_item_new();
    case MenuItem::Kind::Plain:
      item = gtk_menu_item_new_with_label(description.text.c_str());
      if (description.accelerator) show_accelerator(item, *description.accelerator);
      connect_action(item, backend, description, edit_target);
      break;
    case MenuItem::Kind::Check:
      item = gtk_check_menu_item_new_with_label(description.text.c_str());
      // Set before the action is connected, so that it is no choice.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), description.checked ? TRUE : FALSE);
      if (description.accelerator) show_accelerator(item, *description.accelerator);
      connect_action(item, backend, description, edit_target);
      break;
    case MenuItem::Kind::Submenu: {
      item = gtk_menu_item_new_with_label(description.text.c_str());
      GtkWidget* submenu = gtk_menu_new();
      // Submenu items get the same edit target as the top level. The submenu item itself gets no
      // action; choosing it only opens the submenu.
      append_items(backend, GTK_MENU_SHELL(submenu), description.items, edit_target);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
      break;
    }
    case MenuItem::Kind::Predefined: {
      const std::string label =
          description.text.empty() ? default_label(description.predefined) : description.text;
      item = gtk_menu_item_new_with_label(label.c_str());
      show_accelerator(item, default_accelerator(description.predefined));
      connect_action(item, backend, description, edit_target);
      break;
    }
  }
  gtk_widget_set_sensitive(item, description.enabled ? TRUE : FALSE);
  return item;
}

void append_items(GtkBackend& backend, GtkMenuShell* shell, const std::vector<MenuItem>& items,
                  WebKitWebView* edit_target) {
  for (const MenuItem& description : items) {
    // The shell takes over the item's floating reference, so nothing is released here.
    gtk_menu_shell_append(shell, make_item(backend, description, edit_target));
  }
}

// One popup while it is shown. Ends on the main loop's next turn after the
// menu went away, so that the chosen item's activation has run first.
struct PopupRun {
  GtkWidget* menu = nullptr;  // a reference of our own
  std::function<void(Result<void>)> done;
};

// The popup on screen, kept on the display: one popup at a time, so that no
// menu stays up whose choice nobody waits for any more.
constexpr const char* kShownPopup = "orvo-shown-popup";

// Owns the run from here and frees it on return. The menu is destroyed before our reference is
// dropped, and done is called last, when the popup's state is already cleared and the callback may
// open another.
gboolean finish_popup(gpointer data) {
  std::unique_ptr<PopupRun> run(static_cast<PopupRun*>(data));
  GObject* display = G_OBJECT(gtk_widget_get_display(run->menu));
  // A newer popup may have taken the slot: show_popup dismisses the old menu and registers the new
  // one before this idle callback runs for the old. Clearing without the test would forget the
  // menu on screen.
  if (g_object_get_data(display, kShownPopup) == run->menu) {
    g_object_set_data(display, kShownPopup, nullptr);
  }
  gtk_widget_destroy(run->menu);
  g_object_unref(run->menu);
  run->done(Result<void>{});
  return G_SOURCE_REMOVE;
}

void on_popup_deactivate(GtkMenuShell* shell, gpointer data) {
  // Disconnected at the first signal, so that a second one cannot queue finish_popup again for a
  // run it will already have freed.
  g_signal_handlers_disconnect_by_func(shell, reinterpret_cast<gpointer>(on_popup_deactivate),
                                       data);
  g_idle_add(finish_popup, data);
}

}  // namespace

void show_popup(GtkWindowImpl& window, const Menu& menu, std::optional<LogicalPosition> at,
                std::function<void(Result<void>)> done) {
  // Each early failure calls done at once, before a menu is built or the popup on screen is
  // disturbed.
  if (window.destroyed()) return done(Err{"window was destroyed"});
  GtkWidget* toplevel = GTK_WIDGET(window.gtk_window());
  GdkWindow* native = gtk_widget_get_window(toplevel);
  if (native == nullptr || !gtk_widget_get_mapped(toplevel)) {
    return done(Err{"the window is not shown"});
  }
  GdkDisplay* display = gdk_window_get_display(native);
  if (auto* shown = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(display), kShownPopup))) {
    // Dismissed as by a click elsewhere: its caller hears of no choice.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(shown));
  }
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  // One pixel at the window's origin, which stays the anchor when there is neither a given point
  // nor a pointer.
  GdkRectangle rect{0, 0, 1, 1};
  if (at) {
    rect.x = static_cast<int>(at->x);
    rect.y = static_cast<int>(at->y);
  } else if (pointer != nullptr) {
    gdk_window_get_device_position(native, pointer, &rect.x, &rect.y, nullptr);
  }

  GtkWidget* widget = build_gtk_menu(window.backend(), menu, window.webview());
  // Turns the floating reference into our own, which keeps the widget valid until finish_popup or
  // the failure branch releases it.
  g_object_ref_sink(widget);
  gtk_menu_attach_to_widget(GTK_MENU(widget), toplevel, nullptr);
  gtk_widget_show_all(widget);
  // Passed as a bare pointer to the "deactivate" handler and on to finish_popup, which deletes it;
  // the failure branch below does so instead when nothing was shown.
  auto* run = new PopupRun{widget, std::move(done)};
  g_signal_connect(widget, "deactivate", G_CALLBACK(on_popup_deactivate), run);
  // The call reaches us long after the page's click, so there is no current
  // event: popping up "at the pointer" would show nothing. A rectangle of the
  // window at the pointer's place works, with a stand-in press that tells the
  // toolkit which pointer takes the menu's grab.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free releases the event's window, so the event needs a reference of its own; without
  // it the toplevel's window would lose one.
  trigger->button.window = GDK_WINDOW(g_object_ref(native));
  trigger->button.send_event = TRUE;
  trigger->button.time = gtk_get_current_event_time();
  trigger->button.x = rect.x;
  trigger->button.y = rect.y;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  if (pointer != nullptr) gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_rect(GTK_MENU(widget), native, &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  // The popup call returns no status, so visibility tells whether it worked. The handler is cut
  // before the run is freed, and done then gets the error instead of a dismissal.
  if (!gtk_widget_get_visible(widget)) {
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_popup_deactivate),
                                         run);
    std::unique_ptr<PopupRun> failed(run);
    gtk_widget_destroy(widget);
    g_object_unref(widget);
    failed->done(Err{"the popup menu could not be shown"});
    return;
  }
  // Registered only once the menu is up, so a failed popup does not occupy the slot.
  g_object_set_data(G_OBJECT(display), kShownPopup, widget);
}

GtkWidget* build_gtk_menu(GtkBackend& backend, const Menu& menu, WebKitWebView* edit_target) {
  GtkWidget* widget = gtk_menu_new();
  append_items(backend, GTK_MENU_SHELL(widget), menu.items, edit_target);
  return widget;
}

Result<void> popup_menu_on_window(GtkWindowImpl& window, const Menu& menu,
                                  std::optional<LogicalPosition> at) {
  // Keeps the window alive for the whole wait, and inside the posted closure until it has run.
  auto keep = window.shared_from_this();
  if (is_main_thread()) {
    // A caller on the loop's own thread waits in a nested loop.
    std::optional<Result<void>> outcome;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    show_popup(window, menu, at, [&outcome, loop](Result<void> result) {
      outcome = std::move(result);
      g_main_loop_quit(loop);
    });
    // A failure calls done inside show_popup, before the loop runs. That quit would have no effect
    // on a loop started afterwards, so the loop is entered only while there is no outcome.
    if (!outcome) g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return std::move(*outcome);
  }
  // Shared because the posted closure and the done callback inside it each hold a copy; the
  // callback may run long after the closure has returned.
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto future = promise->get_future();
  auto posted = window.backend().post([keep, menu, at, promise] {
    show_popup(*keep, menu, at, [promise](Result<void> result) { promise->set_value(result); });
  });
  if (!posted) return Err{posted.error()};
  try {
    return future.get();
  } catch (const std::future_error&) {
    return Err{"the event loop is gone"};
  }
}

bool parse_accelerator(const std::string& text, guint* key, GdkModifierType* modifiers) {
  *key = 0;
  *modifiers = GdkModifierType{};
  std::string rest = text;
  while (!rest.empty()) {
    // Searching from the second character lets "Ctrl++" split into "Ctrl" and "+", the latter
    // being the key.
    const auto plus = rest.find('+', 1);  // a lone "+" is the key itself
    std::string token = rest.substr(0, plus);
    rest = plus == std::string::npos ? std::string() : rest.substr(plus + 1);
    std::string lower;
    for (const char c : token)
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Text still follows, so this token must be a modifier. For "CmdOrCtrl+Shift+C" the first two
    // rounds set Control and Shift, and the third leaves nothing over and reads "C" as the key.
    if (!rest.empty()) {
      if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" ||
          lower == "control") {
        *modifiers = static_cast<GdkModifierType>(*modifiers | GDK_CONTROL_MASK);
      } else if (lower == "shift") {
        *modifiers = static_cast<GdkModifierType>(*modifiers | GDK_SHIFT_MASK);
      } else if (lower == "alt" || lower == "option") {
        *modifiers = static_cast<GdkModifierType>(*modifiers | GDK_MOD1_MASK);
      } else if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command") {
        *modifiers = static_cast<GdkModifierType>(*modifiers | GDK_SUPER_MASK);
      } else {
        // An unknown modifier refuses the whole text; modifiers read before it stay set in the
        // output, so use the outputs only on true.
        return false;
      }
      continue;
    }
    // A single letter is lowered, since Shift is carried by the mask: "C" and "c" give the same
    // key. Longer names such as "Return" keep their case, because GDK key names are
    // case-sensitive.
    if (token.size() == 1) {
      *key = gdk_unicode_to_keyval(
          static_cast<guint32>(std::tolower(static_cast<unsigned char>(token[0]))));
    } else {
      *key = gdk_keyval_from_name(token.c_str());
    }
    // GDK answers an unknown name with VoidSymbol. "Ctrl+" ends here too: nothing follows the
    // plus, so "Ctrl" is looked up as a key and refused.
    return *key != 0 && *key != GDK_KEY_VoidSymbol;
  }
  // Reached only for empty text.
  return false;
}

}  // namespace orvo::platform::gtk
