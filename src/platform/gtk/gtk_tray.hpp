#pragma once
// The tray icon: an AppIndicator where a status-notifier host runs, else a
// status icon of the toolkit. It stays for the rest of the run.

#include <memory>
#include <string>

#include "platform/gtk/gtk_common.hpp"
#include "platform/result.hpp"
#include "platform/tray.hpp"

namespace orvo::platform::gtk {

class GtkBackend;

class Tray {
 public:
  // Main thread.
  static Result<std::unique_ptr<Tray>> create(GtkBackend& backend, const TrayConfig& config);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  bool uses_status_icon() const { return status_icon_ != nullptr; }

 private:
  Tray(GtkBackend& backend, const TrayConfig& config);
  Result<void> show_indicator(const TrayConfig& config);
  void show_status_icon(const TrayConfig& config);
  static void on_activate(gpointer icon, gpointer self);
  static void on_popup_menu(gpointer icon, guint button, guint time, gpointer self);

  GtkBackend& backend_;
  std::string id_ = "main";
  std::function<void(const TrayIcon&, const TrayIconEvent&)> on_icon_event_;
  GtkWidget* menu_ = nullptr;       // our own reference
  GObject* indicator_ = nullptr;    // AppIndicator
  GObject* status_icon_ = nullptr;  // GtkStatusIcon
};

// Whether a status-notifier host answers on the session bus.
bool status_notifier_host_present();

}  // namespace orvo::platform::gtk
