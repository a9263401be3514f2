// The notification plugin: notifications go to the desktop's notification
// service over D-Bus; permission always stands granted on this desktop, and
// the bookkeeping commands of other systems answer empty.
#include <memory>
#include <string>
#include <utility>

#include "platform/app_core.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_plugins.hpp"

namespace orvo::platform::gtk {
namespace {

struct PendingNotify {
  Responder responder;
};

void on_notified(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
  GErrorPtr error(raw);
  if (reply == nullptr) {
    pending->responder.reject(Json("notification failed: " + error_text(error.get())));
    return;
  }
  g_variant_unref(reply);
  pending->responder.resolve(Json(nullptr));
}

std::string text_of(const Json& options, const char* key) {
  const Json value = options.value(key, Json());
  return value.is_string() ? value.get<std::string>() : std::string();
}

void notify(GtkBackend& backend, CommandCall& call) {
  const Json* payload = std::get_if<Json>(&call.payload);
  Json options = payload != nullptr && payload->is_object() ? *payload : Json::object();
  if (options.value("options", Json()).is_object()) options = options.at("options");
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  GErrorPtr error(raw);
  if (bus == nullptr) {
    call.responder.reject(Json("notification failed: " + error_text(error.get())));
    return;
  }
  const std::string app_name = backend.core().context().identity.product_name;
  const std::string title = text_of(options, "title");
  const std::string body = text_of(options, "body");
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(),
                                       body.c_str(), nullptr, nullptr, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_notified,
                         new PendingNotify{call.responder});
  g_object_unref(bus);
}

}  // namespace

bool handle_notification_call(GtkBackend& backend, std::string_view command, CommandCall& call) {
  if (command == "notify" || command == "show") {
    notify(backend, call);
  } else if (command == "is_permission_granted") {
    call.responder.resolve(Json(true));
  } else if (command == "request_permission" || command == "permission_state" ||
             command == "check_permissions") {
    call.responder.resolve(Json("granted"));
  } else if (command == "get_pending" || command == "get_active" || command == "list_channels") {
    call.responder.resolve(Json::array());
  } else if (command == "batch" || command == "cancel" || command == "create_channel" ||
             command == "delete_channel" || command == "register_action_types" ||
             command == "register_listener" || command == "remove_active" ||
             command == "remove_listener") {
    call.responder.resolve(Json(nullptr));
  } else {
    return false;
  }
  return true;
}

}  // namespace orvo::platform::gtk
