#pragma once
// Managed state shared by the shell's subsystems.

#include <string>

#include "platform/guarded.hpp"

namespace orvo::server {

// True makes closing the main window quit the application.
struct CloseQuits : platform::Guarded<bool> {
  explicit CloseQuits(bool value) : Guarded(value) {}
};

// The token the server and the page share; read-only after start.
struct DesktopApiToken {
  std::string token;
};

}  // namespace orvo::server
