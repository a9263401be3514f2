#include "platform/tray.hpp"

#include <utility>

#include "platform/app.hpp"
#include "platform/app_core.hpp"
#include "platform/backend.hpp"

namespace orvo::platform {

Result<void> build_tray(const App& app, TrayConfig config) {
  MenuEventHandler handler = config.on_menu_event;
  if (auto made = app.core().backend().create_tray(config); !made) return Err{made.error()};
  // After the builder's handlers: every menu event of the application reaches
  // the tray's handler last.
  if (handler) app.core().add_menu_handler(std::move(handler));
  return {};
}

}  // namespace orvo::platform
