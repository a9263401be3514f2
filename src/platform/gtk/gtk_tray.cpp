#include "platform/gtk/gtk_tray.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

// The status icon is the toolkit's deprecated fallback for desktops without
// a status-notifier host; it is used on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>

#include "platform/app_core.hpp"
#include "platform/components/image/image_commands.hpp"
#include "platform/components/menu/menu_model.hpp"
#include "platform/components/tray/tray_commands.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_components.hpp"
#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/gtk_resources.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/system.hpp"

namespace orvo::platform::gtk {
namespace {

using components::menu::find_menu_node;
using components::menu::menu_description;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kIconName = "orvo-tray";
constexpr const char* kPageIconPrefix = "orvo-page-tray-";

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

Tray::Tray(GtkBackend& backend, std::string id, std::string native_id, std::string icon_name,
           IconEventHandler on_icon_event)
    : backend_(backend),
      id_(std::move(id)),
      native_id_(std::move(native_id)),
      icon_name_(std::move(icon_name)),
      on_icon_event_(std::move(on_icon_event)) {}

Tray::~Tray() {
  if (indicator_ != nullptr) {
    // Passive first: the host drops the item before the object goes.
    app_indicator_set_status(APP_INDICATOR(indicator_), APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (status_icon_ != nullptr) {
    gtk_status_icon_set_visible(GTK_STATUS_ICON(status_icon_), FALSE);
    g_object_unref(status_icon_);
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  remove_icon_file();
}

Result<std::unique_ptr<Tray>> Tray::create(GtkBackend& backend, const TrayConfig& config) {
  components::tray::TrayLook look;
  look.icon = config.icon;
  look.menu = config.menu;
  look.tooltip = config.tooltip;
  // A left click shows the window (the icon event's handler decides).
  look.show_menu_on_left_click = false;
  std::unique_ptr<Tray> tray(new Tray(backend, "main", backend.core().context().identity.identifier,
                                      kIconName, config.on_icon_event));
  return make(std::move(tray), look);
}

Result<std::unique_ptr<Tray>> Tray::create_for_page(GtkBackend& backend, const std::string& id,
                                                    const components::tray::TrayLook& look) {
  const std::string name = components::tray::escaped_tray_id(id);
  std::unique_ptr<Tray> tray(
      new Tray(backend, id, backend.core().context().identity.identifier + "-tray-" + name,
               std::string(kPageIconPrefix) + name, nullptr));
  return make(std::move(tray), look);
}

Result<std::unique_ptr<Tray>> Tray::make(std::unique_ptr<Tray> tray,
                                         const components::tray::TrayLook& look) {
  tray->show_menu_on_left_click_ = look.show_menu_on_left_click;
  tray->tooltip_ = look.tooltip;
  tray->set_menu(look.menu);
  if (status_notifier_host_present()) {
    if (auto shown = tray->show_indicator(look); !shown) return Err{shown.error()};
  } else {
    tray->show_status_icon(look);
  }
  return tray;
}

Result<std::string> Tray::write_indicator_icon(const Image& icon) {
  if (icon_folder_.empty()) {
    auto folder = icon_folder(backend_);
    if (!folder) return Err{"tray icon folder: " + folder.error()};
    if (auto made = os::create_dir_all(*folder); !made) return Err{made.error()};
    icon_folder_ = *folder;
  }
  GRef<GdkPixbuf> pixbuf(pixbuf_from_image(icon));
  if (!pixbuf) return Err{"the tray icon image is empty"};
  std::string name = icon_name_;
  if (icon_serial_ > 0) name += "-" + std::to_string(icon_serial_);
  ++icon_serial_;
  const std::filesystem::path file = icon_folder_ / (name + ".png");
  GError* raw = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw, nullptr);
  GErrorPtr error(raw);
  if (!saved) return Err{"tray icon: " + error_text(error.get())};
  remove_icon_file();
  icon_file_ = file;
  return name;
}

void Tray::remove_icon_file() {
  if (!icon_file_) return;
  std::error_code ignored;
  std::filesystem::remove(*icon_file_, ignored);
  icon_file_.reset();
}

Result<void> Tray::show_indicator(const components::tray::TrayLook& look) {
  std::string name;
  if (look.icon) {
    auto written = write_indicator_icon(*look.icon);
    if (!written) return Err{written.error()};
    name = std::move(*written);
  }
  AppIndicator* indicator =
      icon_folder_.empty() ? app_indicator_new(native_id_.c_str(), name.c_str(),
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                           : app_indicator_new_with_path(native_id_.c_str(), name.c_str(),
                                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                         icon_folder_.c_str());
  indicator_ = G_OBJECT(indicator);
  // The indicator has no tooltip of its own: hosts show its title instead.
  app_indicator_set_title(indicator, look.tooltip.c_str());
  if (!look.title.empty()) app_indicator_set_label(indicator, look.title.c_str(), "");
  app_indicator_set_menu(indicator, GTK_MENU(menu_));
  set_visible(look.visible);
  return {};
}

void Tray::show_status_icon(const components::tray::TrayLook& look) {
  GtkStatusIcon* icon = gtk_status_icon_new();
  status_icon_ = G_OBJECT(icon);
  (void)set_icon(look.icon);
  gtk_status_icon_set_tooltip_text(icon, look.tooltip.c_str());
  gtk_status_icon_set_title(icon, look.title.empty() ? look.tooltip.c_str() : look.title.c_str());
  g_signal_connect(icon, "activate", G_CALLBACK(&Tray::on_activate), this);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(&Tray::on_popup_menu), this);
  set_visible(look.visible);
}

Result<void> Tray::set_icon(const std::optional<Image>& icon) {
  if (status_icon_ != nullptr) {
    GRef<GdkPixbuf> pixbuf(icon ? pixbuf_from_image(*icon) : nullptr);
    if (icon && !pixbuf) return Err{"the tray icon image is empty"};
    if (pixbuf) {
      gtk_status_icon_set_from_pixbuf(GTK_STATUS_ICON(status_icon_), pixbuf.get());
    } else {
      gtk_status_icon_set_from_pixbuf(GTK_STATUS_ICON(status_icon_), nullptr);
    }
    return {};
  }
  if (indicator_ == nullptr) return {};
  std::string name;
  if (icon) {
    auto written = write_indicator_icon(*icon);
    if (!written) return Err{written.error()};
    name = std::move(*written);
    app_indicator_set_icon_theme_path(APP_INDICATOR(indicator_), icon_folder_.c_str());
  } else {
    remove_icon_file();
  }
  app_indicator_set_icon_full(APP_INDICATOR(indicator_), name.c_str(), tooltip_.c_str());
  return {};
}

void Tray::set_menu(const std::optional<Menu>& menu) {
  // An indicator always carries a menu: an empty one stands for none.
  GtkWidget* built = build_gtk_menu(backend_, menu.value_or(Menu{}), nullptr);
  g_object_ref_sink(built);
  gtk_widget_show_all(built);
  if (indicator_ != nullptr) app_indicator_set_menu(APP_INDICATOR(indicator_), GTK_MENU(built));
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = built;
  has_menu_ = menu.has_value();
}

void Tray::set_tooltip(const std::string& tooltip) {
  tooltip_ = tooltip;
  if (indicator_ != nullptr) app_indicator_set_title(APP_INDICATOR(indicator_), tooltip.c_str());
  if (status_icon_ != nullptr) {
    gtk_status_icon_set_tooltip_text(GTK_STATUS_ICON(status_icon_), tooltip.c_str());
  }
}

void Tray::set_title(const std::string& title) {
  if (indicator_ != nullptr) app_indicator_set_label(APP_INDICATOR(indicator_), title.c_str(), "");
  if (status_icon_ != nullptr)
    gtk_status_icon_set_title(GTK_STATUS_ICON(status_icon_), title.c_str());
}

void Tray::set_visible(bool visible) {
  if (indicator_ != nullptr) {
    app_indicator_set_status(APP_INDICATOR(indicator_),
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  }
  if (status_icon_ != nullptr) gtk_status_icon_set_visible(GTK_STATUS_ICON(status_icon_), visible);
}

void Tray::set_show_menu_on_left_click(bool on_left) {
  // An indicator's clicks belong to the host, which opens the menu.
  show_menu_on_left_click_ = on_left;
}

void Tray::on_activate(gpointer icon, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  if (self->show_menu_on_left_click_ && self->has_menu_) {
    gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, 1,
                   gtk_get_current_event_time());
  }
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
  if (!self->has_menu_) return;
  gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                 button, time);
}

// ---- the `tray` component on this backend: the page's resource table, its
// images and menus, and native trays for the component's rules ----

namespace {

// A page's tray in its resource table.
struct TrayResource : Resource {
  std::shared_ptr<components::tray::PageTray> tray;
};

class GtkTrayHost : public components::tray::TrayHost {
 public:
  GtkTrayHost(GtkBackend& backend, ResourceTable& table) : backend_(backend), table_(table) {}

  std::shared_ptr<components::tray::TrayRegistry> registry() override {
    return components::tray::page_tray_registry(backend_.core().app());
  }
  std::uint32_t keep(std::shared_ptr<components::tray::PageTray> tray) override {
    auto resource = std::make_shared<TrayResource>();
    resource->tray = std::move(tray);
    return table_.add(std::move(resource));
  }
  Result<std::shared_ptr<components::tray::PageTray>> tray(std::uint32_t rid) override {
    auto resource = table_.get<TrayResource>(rid);
    if (!resource) return Err{resource.error()};
    return (*resource)->tray;
  }
  Result<void> close(std::uint32_t rid) override { return table_.close(rid); }
  const void* page() const override { return &table_; }
  Result<Image> image(std::uint32_t rid) override { return image_of(table_, rid); }
  Result<Image> image_file(const std::string& path) override {
    return components::image::image_from_file(path);
  }
  Result<Menu> menu(const Json& ref) override {
    auto node = find_menu_node(table_, ref);
    if (!node) return Err{node.error()};
    return menu_description(**node);
  }
  Result<std::unique_ptr<components::tray::NativeTray>> create_native(
      const std::string& id, const components::tray::TrayLook& look) override {
    auto made = Tray::create_for_page(backend_, id, look);
    if (!made) return Err{made.error()};
    return std::unique_ptr<components::tray::NativeTray>(std::move(*made));
  }

 private:
  GtkBackend& backend_;
  ResourceTable& table_;
};

}  // namespace

bool handle_tray_call(GtkBackend& backend, CommandCall& call, std::string_view command) {
  if (!components::tray::is_tray_command(command)) return false;
  auto window = calling_window(call);
  if (!window) {
    call.responder.reject(Json(window.error()));
    return true;
  }
  GtkTrayHost trays{backend, resources_of(**window)};
  answer(call, components::tray::run_tray_command(trays, command, call));
  return true;
}

}  // namespace orvo::platform::gtk

#pragma GCC diagnostic pop
