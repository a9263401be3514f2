#pragma once
// One notification on the desktop's notification service (D-Bus
// org.freedesktop.Notifications), beyond the page-facing notification
// component: the engine's web notifications and the downloads' notices go
// out through it. Main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/gtk/gtk_common.hpp"

namespace orvo::platform::gtk {

class GtkBackend;

// Shows title and body with the application's name and icon; clickable (its
// default action) when asked. `shown` gets the service's id, or nullopt when
// the service is not there or refused; it runs on the main thread.
void show_desktop_notification(GtkBackend& backend, const std::string& title,
                               const std::string& body, bool clickable,
                               std::function<void(std::optional<std::uint32_t>)> shown);

// Takes a notification shown before off the desktop.
void close_desktop_notification(std::uint32_t id);

}  // namespace orvo::platform::gtk
