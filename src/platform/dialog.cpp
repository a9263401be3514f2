/*
 * Forwards a dialog request to the backend that the app's core provides, moving the close callback
 * along with it.
 */
#include "platform/dialog.hpp"

#include <utility>

#include "platform/app.hpp"
#include "platform/app_core.hpp"
#include "platform/backend.hpp"

namespace orvo::platform {

void show_message_dialog(const App& app, MessageDialog dialog, std::function<void(bool)> on_close) {
  app.core().backend().show_message_dialog(dialog, std::move(on_close));
}

}  // namespace orvo::platform
