#pragma once
// The message dialog: one OK button, shown without a nested loop.

#include <functional>

#include "platform/dialog.hpp"

namespace orvo::platform::gtk {

class GtkBackend;

// Main thread. Returns at once; on_close runs on the main thread once the
// dialog is dismissed, with true for OK and false for any other way.
void show_gtk_message_dialog(GtkBackend& backend, const MessageDialog& dialog,
                             std::function<void(bool)> on_close);

}  // namespace orvo::platform::gtk
