/*
 * Gives a webview its zoom, print and find keys and its Ctrl+wheel zoom. Key presses are
 * translated to toolkit-neutral names, page_key_action picks the action, and the handler carries
 * it out on the webview or the find bar. Wheel turns skip that choice and go straight to zoom
 * steps. Both handlers share one PageKeys, which the webview owns.
 */
#include "platform/gtk/gtk_page_keys.hpp"

#include <memory>

#include "platform/components/page/page_keys.hpp"
#include "platform/gtk/gtk_bridge.hpp"
#include "platform/gtk/gtk_find_bar.hpp"

namespace orvo::platform::gtk {
namespace {

using components::KeyName;
using components::PageKeyAction;

struct PageKeys {
  std::unique_ptr<FindBar> find;
  components::WheelSteps wheel;
};

// Both letter cases are listed because Shift and Caps Lock change the keyval. Keys that share a
// name act alike.
KeyName key_name(guint keyval) {
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add:
      return KeyName::Plus;
    case GDK_KEY_equal:
      return KeyName::Equal;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      return KeyName::Minus;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      return KeyName::Zero;
    case GDK_KEY_p:
    case GDK_KEY_P:
      return KeyName::P;
    case GDK_KEY_f:
    case GDK_KEY_F:
      return KeyName::F;
    case GDK_KEY_F3:
      return KeyName::F3;
    default:
      return KeyName::Other;
  }
}

// Caps Lock and Num Lock are not in the mask, so they do not block a shortcut.
constexpr guint kOtherModifiers = GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;

void set_zoom(WebKitWebView* webview, double level) {
  if (level != webkit_web_view_get_zoom_level(webview)) {
    webkit_web_view_set_zoom_level(webview, level);
  }
}

// Positive steps zoom in, negative ones out: -2 applies zoom_out twice. The level is worked out
// first and set once; 0 steps change nothing.
void zoom_steps(WebKitWebView* webview, int steps) {
  double level = webkit_web_view_get_zoom_level(webview);
  for (; steps > 0; --steps) level = components::zoom_in(level);
  for (; steps < 0; ++steps) level = components::zoom_out(level);
  set_zoom(webview, level);
}

// Runs after the page: only keys it left alone get here.
gboolean on_key_left_by_page(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* keys = static_cast<PageKeys*>(data);
  auto* webview = WEBKIT_WEB_VIEW(widget);
  const components::KeyPress key{key_name(event->keyval), (event->state & GDK_CONTROL_MASK) != 0,
                                 (event->state & GDK_SHIFT_MASK) != 0,
                                 (event->state & kOtherModifiers) != 0};
  switch (components::page_key_action(key, keys->find->searched())) {
    case PageKeyAction::None:
      return FALSE;
    case PageKeyAction::ZoomIn:
      zoom_steps(webview, 1);
      break;
    case PageKeyAction::ZoomOut:
      zoom_steps(webview, -1);
      break;
    case PageKeyAction::ZoomReset:
      set_zoom(webview, components::kDefaultZoom);
      break;
    case PageKeyAction::Print:
      // The page's own print, from a world its scripts cannot touch: the
      // engine runs the print dialog and the page's beforeprint and
      // afterprint fire as for its window.print().
      webkit_web_view_evaluate_javascript(webview, "window.print();", -1, kBridgeWorld, nullptr,
                                          nullptr, nullptr, nullptr);
      break;
    case PageKeyAction::Find:
      keys->find->open();
      break;
    case PageKeyAction::FindNext:
      keys->find->step(true);
      break;
    case PageKeyAction::FindPrevious:
      keys->find->step(false);
      break;
  }
  // TRUE ends the event here; the FALSE for None lets it go on to the parent widgets.
  return TRUE;
}

// Before the page: the engine would scroll a scrollable page with the wheel
// and never hand the turn back, so Ctrl+wheel zooms here.
gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer data) {
  auto* keys = static_cast<PageKeys*>(data);
  if ((event->state & GDK_CONTROL_MASK) == 0 || (event->state & kOtherModifiers) != 0) {
    keys->wheel.clear();
    return FALSE;
  }
  int steps = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      steps = 1;
      break;
    case GDK_SCROLL_DOWN:
      steps = -1;
      break;
    case GDK_SCROLL_SMOOTH:
      // GDK counts downward turns as positive, so the sign is flipped to match the cases above,
      // where up is 1.
      steps = keys->wheel.add(-event->delta_y);
      break;
    default:
      return FALSE;
  }
  zoom_steps(WEBKIT_WEB_VIEW(widget), steps);
  // Claimed even when no full step came out, or the page would scroll during a slow Ctrl turn.
  return TRUE;
}

void free_page_keys(gpointer data) {
  delete static_cast<PageKeys*>(data);
}

}  // namespace

// Call once per webview: a second call would replace the stored data and free the PageKeys that
// the first handlers still use.
void install_page_keys(WebKitWebView* webview, GtkOverlay* overlay) {
  // Whole-page zoom, not text only.
  webkit_settings_set_zoom_text_only(webkit_web_view_get_settings(webview), FALSE);
  auto* keys = new PageKeys{FindBar::create(webview, overlay), {}};
  g_object_set_data_full(G_OBJECT(webview), "orvo-page-keys", keys, free_page_keys);
  // GDK delivers scroll events only to widgets that ask for them.
  gtk_widget_add_events(GTK_WIDGET(webview), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect_after(webview, "key-press-event", G_CALLBACK(on_key_left_by_page), keys);
  g_signal_connect(webview, "scroll-event", G_CALLBACK(on_scroll), keys);
}

}  // namespace orvo::platform::gtk
