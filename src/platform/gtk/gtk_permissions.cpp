#include "platform/gtk/gtk_permissions.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/gtk/gtk_desktop_notify.hpp"
#include "platform/url/url.hpp"

namespace orvo::platform::gtk {
namespace {

// How long after the user's action in the top frame a notification request
// still counts as the top frame's own.
constexpr auto kUserActionWindow = std::chrono::seconds(1);
// Notifications of one page kept clickable at once; older ones stay on the
// desktop but no longer reach the page.
constexpr std::size_t kMaxShownNotifications = 64;

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

struct PagePermissions {
  GtkBackend* backend = nullptr;
  WebKitWebView* webview = nullptr;  // outlives this state
  std::function<PermissionAnswer(const PermissionRequest&)> handler;
  std::optional<std::chrono::steady_clock::time_point> top_frame_action;
  // What the desktop shows of the page's notifications, by the service's id.
  std::map<std::uint32_t, GRef<WebKitNotification>> shown;
  GDBusConnection* bus = nullptr;
  guint action_subscription = 0;
  guint closed_subscription = 0;

  ~PagePermissions() {
    for (auto& [id, notification] : shown) {
      g_signal_handlers_disconnect_by_data(notification.get(), this);
    }
    if (bus != nullptr) {
      if (action_subscription != 0) g_dbus_connection_signal_unsubscribe(bus, action_subscription);
      if (closed_subscription != 0) g_dbus_connection_signal_unsubscribe(bus, closed_subscription);
      g_object_unref(bus);
    }
  }
};

// Held by the webview; callbacks that may come late hold it weakly.
using Shared = std::shared_ptr<PagePermissions>;
using Weak = std::weak_ptr<PagePermissions>;

PermissionKind kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notification;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Geolocation;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) {
      return PermissionKind::ScreenCapture;
    }
    const bool audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
    const bool video = webkit_user_media_permission_is_for_video_device(media) != FALSE;
    if (audio && video) return PermissionKind::CameraAndMicrophone;
    return video ? PermissionKind::Camera : PermissionKind::Microphone;
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PermissionKind::MediaDevices;
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return PermissionKind::PointerLock;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::Clipboard;
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) {
    return PermissionKind::MediaKeySystem;
  }
  if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request)) {
    return PermissionKind::MediaPlugins;
  }
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
    return PermissionKind::StorageAccess;
  }
  return PermissionKind::Other;
}

std::string top_origin(WebKitWebView* webview) {
  const char* uri = webkit_web_view_get_uri(webview);
  if (uri == nullptr) return "null";
  auto parsed = url::parse(uri);
  return parsed ? parsed->origin() : "null";
}

gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request,
                               gpointer data) {
  auto& state = **static_cast<Shared*>(data);
  const auto& action = state.top_frame_action;
  const PermissionRequest asked{
      kind_of(request), top_origin(webview),
      action.has_value() && std::chrono::steady_clock::now() - *action < kUserActionWindow};
  const PermissionAnswer answer = state.handler ? state.handler(asked) : PermissionAnswer::Deny;
  if (answer == PermissionAnswer::Grant) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Every frame's relay reports the user's actions, naming its frame: only the
// top frame's own word counts; a sub-frame's takes an earlier one back.
void on_user_action(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto state = static_cast<Weak*>(data)->lock();
  if (!state) return;
  JSCValue* value = result != nullptr ? webkit_javascript_result_get_js_value(result) : nullptr;
  GChars text(value != nullptr && jsc_value_is_string(value) ? jsc_value_to_string(value)
                                                             : nullptr);
  if (text && std::string_view(text.get()) == "top") {
    state->top_frame_action = std::chrono::steady_clock::now();
  } else {
    state->top_frame_action.reset();
  }
}

void show_window_of(WebKitWebView* webview) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(webview));
  if (!GTK_IS_WINDOW(top)) return;
  gtk_widget_show(top);
  gtk_window_deiconify(GTK_WINDOW(top));
  gtk_window_present(GTK_WINDOW(top));
}

std::optional<std::uint32_t> id_of(const PagePermissions& state, WebKitNotification* notification) {
  for (const auto& [id, shown] : state.shown) {
    if (shown.get() == notification) return id;
  }
  return std::nullopt;
}

// The page closed its notification (or the engine did): off the desktop.
void on_page_closed(WebKitNotification* notification, gpointer data) {
  auto* state = static_cast<PagePermissions*>(data);
  const auto id = id_of(*state, notification);
  if (!id) return;
  g_signal_handlers_disconnect_by_data(notification, state);
  state->shown.erase(*id);
  close_desktop_notification(*id);
}

void on_desktop_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* signal, GVariant* parameters, gpointer data) {
  auto* state = static_cast<PagePermissions*>(data);
  guint32 id = 0;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    const auto found = state->shown.find(id);
    if (found == state->shown.end() || std::string_view(signal) != "ActionInvoked") return;
    GRef<WebKitNotification> notification(WEBKIT_NOTIFICATION(g_object_ref(found->second.get())));
    webkit_notification_clicked(notification.get());
    show_window_of(state->webview);
  } else if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &id, nullptr);
    const auto found = state->shown.find(id);
    if (found == state->shown.end()) return;
    GRef<WebKitNotification> notification = std::move(found->second);
    state->shown.erase(found);
    g_signal_handlers_disconnect_by_data(notification.get(), state);
    webkit_notification_close(notification.get());
  }
}

void watch_desktop(PagePermissions& state) {
  if (state.bus != nullptr) return;
  state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (state.bus == nullptr) return;
  state.action_subscription = g_dbus_connection_signal_subscribe(
      state.bus, kNotifications, kNotifications, "ActionInvoked", kNotificationsPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_desktop_signal, &state, nullptr);
  state.closed_subscription = g_dbus_connection_signal_subscribe(
      state.bus, kNotifications, kNotifications, "NotificationClosed", kNotificationsPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_desktop_signal, &state, nullptr);
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  const Shared& state = *static_cast<Shared*>(data);
  watch_desktop(*state);
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  GRef<WebKitNotification> held(WEBKIT_NOTIFICATION(g_object_ref(notification)));
  show_desktop_notification(
      *state->backend, title != nullptr ? title : "", body != nullptr ? body : "", true,
      [weak = Weak(state), held = std::shared_ptr<WebKitNotification>(
                               held.release(), [](WebKitNotification* n) { g_object_unref(n); })](
          std::optional<std::uint32_t> id) {
        auto state = weak.lock();
        if (!state || !id) return;
        if (state->shown.size() >= kMaxShownNotifications) {
          auto oldest = state->shown.begin();
          g_signal_handlers_disconnect_by_data(oldest->second.get(), state.get());
          state->shown.erase(oldest);
        }
        g_signal_connect(held.get(), "closed", G_CALLBACK(on_page_closed), state.get());
        state->shown[*id] = GRef<WebKitNotification>(WEBKIT_NOTIFICATION(g_object_ref(held.get())));
      });
  return TRUE;
}

void free_shared(gpointer data, GClosure*) {
  delete static_cast<Shared*>(data);
}

void free_weak(gpointer data, GClosure*) {
  delete static_cast<Weak*>(data);
}

}  // namespace

void install_permissions(GtkBackend& backend, WebKitWebView* webview,
                         std::function<PermissionAnswer(const PermissionRequest&)> handler) {
  auto state = std::make_shared<PagePermissions>();
  state->backend = &backend;
  state->webview = webview;
  state->handler = std::move(handler);
  // The webview's connections hold the state, so it goes with the webview;
  // the content manager may outlive it.
  g_signal_connect_data(webview, "permission-request", G_CALLBACK(on_permission_request),
                        new Shared(state), free_shared, GConnectFlags{});
  g_signal_connect_data(webview, "show-notification", G_CALLBACK(on_show_notification),
                        new Shared(state), free_shared, GConnectFlags{});
  g_signal_connect_data(webkit_web_view_get_user_content_manager(webview),
                        "script-message-received::orvoActivation", G_CALLBACK(on_user_action),
                        new Weak(state), free_weak, GConnectFlags{});
}

}  // namespace orvo::platform::gtk
