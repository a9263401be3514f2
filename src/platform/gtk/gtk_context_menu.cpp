/*
 * Edits the engine's context menu just before it shows, so that its "open" items lead back into
 * this window. For each stock item on_context_menu decides whether it is removed, replaced or left
 * as it is. A replacement carries a Choice with the URL and a weak window pointer; activating it
 * asks the window's navigation guard and then loads the URL in the same webview. Stock actions the
 * switch does not name stay untouched.
 */
#include "platform/gtk/gtk_context_menu.hpp"

#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gtk_window.hpp"
#include "platform/url/url.hpp"

namespace orvo::platform::gtk {
namespace {

// What choosing a rewired item opens, and in which window.
struct Choice {
  // Weak, so that a menu item does not keep its window alive; on_chosen does nothing once the
  // window is gone.
  std::weak_ptr<GtkWindowImpl> window;
  std::string url;
};

// The choice goes through the navigation guard as a user's click would: a
// link of the window's own site loads in it, another is handed on by the
// guard (a link the desktop opens) or refused.
void on_chosen(GSimpleAction*, GVariant*, gpointer data) {
  const auto* choice = static_cast<const Choice*>(data);
  auto window = choice->window.lock();
  if (!window || window->webview() == nullptr) return;
  const NavigationRequest request{choice->url, true};
  const auto& guard = window->config().on_navigation;
  // Without a guard the link loads. When the guard returns false, nothing loads here, whether it
  // refused the link or passed it on.
  if (!guard || guard(request)) webkit_web_view_load_uri(window->webview(), choice->url.c_str());
}

void free_choice(gpointer data, GClosure*) {
  delete static_cast<Choice*>(data);
}

WebKitContextMenuItem* rewired_item(GtkWindowImpl& window, const char* label,
                                    const std::string& url) {
  GSimpleAction* action = g_simple_action_new("orvo-open-link", nullptr);
  g_signal_connect_data(action, "activate", G_CALLBACK(on_chosen),
                        new Choice{window.weak_from_this(), url}, free_choice, GConnectFlags{});
  WebKitContextMenuItem* item =
      webkit_context_menu_item_new_from_gaction(G_ACTION(action), label, nullptr);
  // The menu item holds its own reference to the action, so the action and the Choice connected to
  // it live as long as the item. The returned item is floating; inserting it into a menu gives it
  // an owner.
  g_object_unref(action);
  return item;
}

// The engine returns null when the click hit no link, image or media, and a std::string must not
// be built from null.
std::string text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

// Opaque origins all serialise to the text "null", so two unrelated ones would compare equal
// without the explicit test. A URL that cannot be parsed matches nothing.
bool same_origin(const std::string& url, const std::string& page) {
  auto a = url::parse(url);
  auto b = url::parse(page);
  return a && b && a->origin() != "null" && a->origin() == b->origin();
}

bool handed_on_by_desktop(const std::string& url) {
  auto parsed = url::parse(url);
  if (!parsed) return false;
  const std::string_view scheme = parsed->scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer data) {
  auto* window = static_cast<GtkWindowImpl*>(data);
  const std::string page = text_or_empty(webkit_web_view_get_uri(view));
  const std::string link = text_or_empty(webkit_hit_test_result_get_link_uri(hit));
  const std::string image = text_or_empty(webkit_hit_test_result_get_image_uri(hit));
  const std::string media = text_or_empty(webkit_hit_test_result_get_media_uri(hit));
  const bool own_link = same_origin(link, page);

  // Listed first: the menu changes while it is walked.
  std::vector<WebKitContextMenuItem*> items;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(node->data));
  }
  for (WebKitContextMenuItem* item : items) {
    const char* label = nullptr;
    std::string target;
    bool keep = true;
    // Links stay if they are of the page's origin or have a scheme the desktop can take. Images
    // and media must share the page's origin, as they have no such way out.
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        label = "Open _Link";
        target = link;
        keep = own_link || handed_on_by_desktop(link);
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        label = "Open Link in New _Window";
        target = link;
        keep = own_link || handed_on_by_desktop(link);
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        label = "Open _Image in New Window";
        target = image;
        keep = same_origin(image, page);
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        label = "_Open Video in New Window";
        target = media;
        keep = same_origin(media, page);
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        label = "_Open Audio in New Window";
        target = media;
        keep = same_origin(media, page);
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        keep = false;  // the engine does not say which frame
        break;
      // Downloads of another site are refused: their items would do nothing.
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        keep = own_link;
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        keep = same_origin(image, page);
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        keep = same_origin(media, page);
        break;
      default:
        // keep is still true and label still null here, so neither branch below touches the item.
        break;
    }
    if (!keep) {
      webkit_context_menu_remove(menu, item);
    } else if (label != nullptr) {
      // The position is looked up now because earlier removals shift the items. With the old item
      // at 2, the new one goes in at 2 and pushes the old to 3, whose removal leaves the order
      // unchanged.
      const int position = g_list_index(webkit_context_menu_get_items(menu), item);
      webkit_context_menu_insert(menu, rewired_item(*window, label, target), position);
      webkit_context_menu_remove(menu, item);
    }
  }
  return FALSE;  // the menu shows
}

}  // namespace

// The handler receives the window as a raw pointer, so the window must outlive the signal
// connection on its webview.
void watch_context_menu(GtkWindowImpl& window) {
  if (window.webview() == nullptr) return;
  g_signal_connect(window.webview(), "context-menu", G_CALLBACK(on_context_menu), &window);
}

}  // namespace orvo::platform::gtk
