#pragma once
// Tray icons: an AppIndicator where a status-notifier host runs, else a
// status icon of the toolkit. The shell's tray stays for the rest of the
// run; a page's tray goes when its resource is released. Either can change
// after it was made.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/components/tray/tray_native.hpp"
#include "platform/gtk/gtk_common.hpp"
#include "platform/result.hpp"
#include "platform/tray.hpp"

namespace orvo::platform::gtk {

class GtkBackend;

class Tray : public components::tray::NativeTray {
 public:
  using IconEventHandler = std::function<void(const TrayIcon&, const TrayIconEvent&)>;

  // The shell's tray. Main thread.
  static Result<std::unique_ptr<Tray>> create(GtkBackend& backend, const TrayConfig& config);
  // A page's tray with the page's tray id. Main thread.
  static Result<std::unique_ptr<Tray>> create_for_page(GtkBackend& backend, const std::string& id,
                                                       const components::tray::TrayLook& look);
  ~Tray() override;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  bool uses_status_icon() const { return status_icon_ != nullptr; }

  // ---- NativeTray ----
  Result<void> set_icon(const std::optional<Image>& icon) override;
  void set_menu(const std::optional<Menu>& menu) override;
  void set_tooltip(const std::string& tooltip) override;
  void set_title(const std::string& title) override;
  void set_visible(bool visible) override;
  void set_show_menu_on_left_click(bool on_left) override;

 private:
  // `native_id` names the indicator on the bus, `icon_name` its icon files.
  Tray(GtkBackend& backend, std::string id, std::string native_id, std::string icon_name,
       IconEventHandler on_icon_event);
  static Result<std::unique_ptr<Tray>> make(std::unique_ptr<Tray> tray,
                                            const components::tray::TrayLook& look);
  Result<void> show_indicator(const components::tray::TrayLook& look);
  void show_status_icon(const components::tray::TrayLook& look);
  // Writes the icon where the indicator reads it, under a name of its own
  // (hosts keep icons by name); answers the name.
  Result<std::string> write_indicator_icon(const Image& icon);
  void remove_icon_file();
  static void on_activate(gpointer icon, gpointer self);
  static void on_popup_menu(gpointer icon, guint button, guint time, gpointer self);

  GtkBackend& backend_;
  std::string id_;         // what icon events carry
  std::string native_id_;  // the indicator's id on the bus
  std::string icon_name_;
  IconEventHandler on_icon_event_;
  bool show_menu_on_left_click_ = false;
  bool has_menu_ = false;
  std::string tooltip_;
  GtkWidget* menu_ = nullptr;       // our own reference
  GObject* indicator_ = nullptr;    // AppIndicator
  GObject* status_icon_ = nullptr;  // GtkStatusIcon
  std::filesystem::path icon_folder_;
  std::optional<std::filesystem::path> icon_file_;  // the indicator's current icon
  unsigned icon_serial_ = 0;
};

// Whether a status-notifier host answers on the session bus.
bool status_notifier_host_present();

}  // namespace orvo::platform::gtk
