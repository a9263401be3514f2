#include "platform/gtk/gtk_tray.hpp"

#include <filesystem>
#include <utility>

// The status icon is the toolkit's deprecated fallback for desktops without
// a status-notifier host; it is used on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>

#include "platform/app_core.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_menu.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/system.hpp"

namespace orvo::platform::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kIconName = "orvo-tray";

// The folder the indicator's icon file is written to: the per-user runtime
// folder, else the application's cache folder.
Result<std::filesystem::path> icon_folder(GtkBackend& backend) {
  const std::string& id = backend.core().context().identity.identifier;
  if (auto runtime = os::xdg_runtime_dir()) return *runtime / id / "tray";
  auto cache = backend.core().path().app_cache_dir();
  if (!cache) return Err{cache.error()};
  return *cache / "tray";
}

LogicalPosition pointer_position() {
  gint x = 0, y = 0;
  if (GdkDisplay* display = gdk_display_get_default()) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display))) {
      gdk_device_get_position(pointer, nullptr, &x, &y);
    }
  }
  return LogicalPosition{static_cast<double>(x), static_cast<double>(y)};
}

}  // namespace

bool status_notifier_host_present() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  GErrorPtr error(raw);
  if (bus == nullptr) return false;
  GRef<GDBusConnection> hold(bus);
  raw = nullptr;
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, &raw);
  error.reset(raw);
  if (owner == nullptr) return false;
  gboolean has_owner = FALSE;
  g_variant_get(owner, "(b)", &has_owner);
  g_variant_unref(owner);
  if (!has_owner) return false;
  raw = nullptr;
  GVariant* host = g_dbus_connection_call_sync(
      bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &raw);
  error.reset(raw);
  if (host == nullptr) return false;
  GVariant* inner = nullptr;
  g_variant_get(host, "(v)", &inner);
  const bool registered = inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) &&
                          g_variant_get_boolean(inner);
  if (inner != nullptr) g_variant_unref(inner);
  g_variant_unref(host);
  return registered;
}

Tray::Tray(GtkBackend& backend, const TrayConfig& config)
    : backend_(backend), on_icon_event_(config.on_icon_event) {}

Tray::~Tray() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (status_icon_ != nullptr) g_object_unref(status_icon_);
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

Result<std::unique_ptr<Tray>> Tray::create(GtkBackend& backend, const TrayConfig& config) {
  std::unique_ptr<Tray> tray(new Tray(backend, config));
  tray->menu_ = build_gtk_menu(backend, config.menu, nullptr);
  g_object_ref_sink(tray->menu_);
  gtk_widget_show_all(tray->menu_);
  if (status_notifier_host_present()) {
    if (auto shown = tray->show_indicator(config); !shown) return Err{shown.error()};
  } else {
    tray->show_status_icon(config);
  }
  return tray;
}

Result<void> Tray::show_indicator(const TrayConfig& config) {
  auto folder = icon_folder(backend_);
  if (!folder) return Err{"tray icon folder: " + folder.error()};
  if (auto made = os::create_dir_all(*folder); !made) return Err{made.error()};
  GdkPixbuf* pixbuf = pixbuf_from_image(config.icon);
  if (pixbuf == nullptr) return Err{"the tray icon image is empty"};
  const std::string file = (*folder / (std::string(kIconName) + ".png")).string();
  GError* raw = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &raw, nullptr);
  GErrorPtr error(raw);
  g_object_unref(pixbuf);
  if (!saved) return Err{"tray icon: " + error_text(error.get())};

  AppIndicator* indicator = app_indicator_new_with_path(
      backend_.core().context().identity.identifier.c_str(), kIconName,
      APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder->string().c_str());
  app_indicator_set_title(indicator, config.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu_));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = G_OBJECT(indicator);
  return {};
}

void Tray::show_status_icon(const TrayConfig& config) {
  GdkPixbuf* pixbuf = pixbuf_from_image(config.icon);
  GtkStatusIcon* icon =
      pixbuf != nullptr ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new();
  if (pixbuf != nullptr) g_object_unref(pixbuf);
  gtk_status_icon_set_tooltip_text(icon, config.tooltip.c_str());
  gtk_status_icon_set_title(icon, config.tooltip.c_str());
  g_signal_connect(icon, "activate", G_CALLBACK(&Tray::on_activate), this);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(&Tray::on_popup_menu), this);
  gtk_status_icon_set_visible(icon, TRUE);
  status_icon_ = G_OBJECT(icon);
}

void Tray::on_activate(gpointer, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  if (!self->on_icon_event_) return;
  // The toolkit reports a finished left click as one activation.
  TrayIconEvent event;
  event.kind = TrayIconEvent::Kind::Click;
  event.button = TrayIconEvent::Button::Left;
  event.state = TrayIconEvent::ButtonState::Up;
  event.position = pointer_position();
  event.id = self->id_;
  const App app = self->backend_.core().app();
  self->on_icon_event_(TrayIcon(self->id_, &app), event);
}

void Tray::on_popup_menu(gpointer icon, guint button, guint time, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                 button, time);
}

}  // namespace orvo::platform::gtk

#pragma GCC diagnostic pop
