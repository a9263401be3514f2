// The notification plugin: notifications go to the desktop's notification
// service over D-Bus; permission always stands granted on this desktop, and
// the bookkeeping commands of other systems answer empty.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app_core.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_desktop_notify.hpp"
#include "platform/gtk/gtk_plugins.hpp"

namespace orvo::platform::gtk {
namespace {

// One answer for a call that sends several notifications: resolved once
// every one was taken, rejected with the first failure.
struct PendingNotify {
  Responder responder;
  std::size_t left = 0;
};

void on_notified(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<std::shared_ptr<PendingNotify>*>(data);
  std::unique_ptr<std::shared_ptr<PendingNotify>> owned(pending);
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
  GErrorPtr error(raw);
  PendingNotify& state = **pending;
  if (reply == nullptr) {
    state.responder.reject(Json("notification failed: " + error_text(error.get())));
    return;
  }
  g_variant_unref(reply);
  if (--state.left == 0) state.responder.resolve(Json(nullptr));
}

struct Notice {
  std::string title;
  std::string body;
};

// A text member of the options; absent or null reads as empty.
Result<std::string> text_of(const Json& options, const char* key) {
  const auto found = options.find(key);
  if (found == options.end() || found->is_null()) return std::string();
  if (!found->is_string()) {
    return Err{"invalid type: " + describe_json_value(*found) + ", expected a string"};
  }
  return found->get<std::string>();
}

Result<Notice> read_notice(const Json& options) {
  if (!options.is_object()) {
    return Err{"invalid type: " + describe_json_value(options) + ", expected a map"};
  }
  auto title = text_of(options, "title");
  if (!title) return Err{title.error()};
  auto body = text_of(options, "body");
  if (!body) return Err{body.error()};
  return Notice{std::move(*title), std::move(*body)};
}

// The notifications of the call: `notify` takes one (its `options`, or the
// payload itself), `batch` the list `notifications`.
Result<std::vector<Notice>> read_notices(const CommandCall& call, std::string_view command) {
  const Json* payload = std::get_if<Json>(&call.payload);
  const Json empty = Json::object();
  const Json& args = payload != nullptr && payload->is_object() ? *payload : empty;
  std::vector<Notice> notices;
  if (command == "batch") {
    const auto list = args.find("notifications");
    if (list == args.end() || !list->is_array()) {
      return Err{invalid_args_text("notifications", call.name, "expected a list of notifications")};
    }
    for (const Json& options : *list) {
      auto notice = read_notice(options);
      if (!notice) return Err{invalid_args_text("notifications", call.name, notice.error())};
      notices.push_back(std::move(*notice));
    }
    return notices;
  }
  const auto options = args.find("options");
  const bool nested = options != args.end() && !options->is_null();
  auto notice = read_notice(nested ? *options : args);
  if (!notice) return Err{invalid_args_text("options", call.name, notice.error())};
  notices.push_back(std::move(*notice));
  return notices;
}

void notify(GtkBackend& backend, CommandCall& call, std::string_view command) {
  auto notices = read_notices(call, command);
  if (!notices) {
    call.responder.reject(Json(notices.error()));
    return;
  }
  if (notices->empty()) {
    call.responder.resolve(Json(nullptr));
    return;
  }
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  GErrorPtr error(raw);
  if (bus == nullptr) {
    call.responder.reject(Json("notification failed: " + error_text(error.get())));
    return;
  }
  const std::string app_name = backend.core().context().identity.product_name;
  auto pending = std::make_shared<PendingNotify>(PendingNotify{call.responder, notices->size()});
  for (const Notice& notice : *notices) {
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", notice.title.c_str(),
                      notice.body.c_str(), nullptr, nullptr, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_notified,
        new std::shared_ptr<PendingNotify>(pending));
  }
  g_object_unref(bus);
}

}  // namespace

bool handle_notification_call(GtkBackend& backend, std::string_view command, CommandCall& call) {
  if (command == "notify" || command == "show" || command == "batch") {
    notify(backend, call, command);
  } else if (command == "is_permission_granted") {
    call.responder.resolve(Json(true));
  } else if (command == "request_permission" || command == "permission_state" ||
             command == "check_permissions") {
    call.responder.resolve(Json("granted"));
  } else if (command == "get_pending" || command == "get_active" || command == "list_channels") {
    call.responder.resolve(Json::array());
  } else if (command == "cancel" || command == "create_channel" || command == "delete_channel" ||
             command == "register_action_types" || command == "register_listener" ||
             command == "remove_active" || command == "remove_listener") {
    call.responder.resolve(Json(nullptr));
  } else {
    return false;
  }
  return true;
}

}  // namespace orvo::platform::gtk

// ---- notifications of the engine (gtk_desktop_notify.hpp) ----

namespace orvo::platform::gtk {
namespace {

using ShownCallback = std::function<void(std::optional<std::uint32_t>)>;

void on_desktop_notified(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShownCallback> shown(static_cast<ShownCallback*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (reply == nullptr) {
    (*shown)(std::nullopt);
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  (*shown)(id);
}

// The notification spec's image-data hint: width, height, row stride, alpha,
// bits per sample, channels, pixels.
GVariant* image_hint(const Image& image) {
  GBytes* pixels = g_bytes_new(image.rgba.data(), image.rgba.size());
  GVariant* data = g_variant_new_from_bytes(G_VARIANT_TYPE("ay"), pixels, TRUE);
  g_bytes_unref(pixels);
  return g_variant_new("(iiibii@ay)", static_cast<gint32>(image.width),
                       static_cast<gint32>(image.height), static_cast<gint32>(image.width * 4),
                       TRUE, 8, 4, data);
}

}  // namespace

void show_desktop_notification(GtkBackend& backend, const std::string& title,
                               const std::string& body, bool clickable, ShownCallback shown) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    shown(std::nullopt);
    return;
  }
  const Context& context = backend.core().context();
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (clickable) {
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Show");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  const auto& icon = context.default_window_icon;
  if (icon && icon->width > 0 && icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
    g_variant_builder_add(&hints, "{sv}", "image-data", image_hint(*icon));
  }
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", context.identity.product_name.c_str(), 0u,
                                       "", title.c_str(), body.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         on_desktop_notified, new ShownCallback(std::move(shown)));
  g_object_unref(bus);
}

void close_desktop_notification(std::uint32_t id) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace orvo::platform::gtk
