#pragma once
// Handing folders, files and links to the desktop: xdg-open, and the file
// manager's ShowItems over D-Bus for an item to show selected.

#include "platform/app.hpp"

namespace orvo::platform::gtk {

class GtkBackend;

// Any thread; never waits for the program it starts.
Result<void> launch_for_user(GtkBackend& backend, const Launch& what);

}  // namespace orvo::platform::gtk
