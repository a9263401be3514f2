#pragma once
// The setup routine and the run-event handler.

#include <string>

#include "platform/app.hpp"

namespace orvo::lib {

struct StartupError {
  std::string text;
};

platform::Result<void> setup_app(const platform::App& app, const std::string& token,
                                 const std::string& instance_id);
void on_run_event(const platform::App& app, const platform::RunEvent& event);

}  // namespace orvo::lib
