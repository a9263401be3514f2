#pragma once
// A headless shell application that takes command calls straight into the
// dispatcher, with answers that may arrive from any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config/context.hpp"
#include "platform/app.hpp"
#include "platform/headless/headless.hpp"
#include "shell/core/commands.hpp"
#include "shell/core/menu_events.hpp"
#include "shell/popup/selection.hpp"
#include "shell/server/state.hpp"

namespace orvo::test_commands {

struct Answer {
  bool ok = false;
  platform::Json value;
  bool operator==(const Answer&) const = default;
};

inline Answer success(platform::Json value) {
  return {true, std::move(value)};
}
inline Answer failure(const std::string& text) {
  return {false, platform::Json(text)};
}

// Holds the first answer of one call and counts every answer given.
class AnswerSlot {
 public:
  platform::Responder responder() {
    return platform::Responder([this](bool ok, platform::Json value) {
      std::lock_guard lock(mutex_);
      ++answers_;
      if (!answer_) answer_ = Answer{ok, std::move(value)};
    });
  }
  std::optional<Answer> answer() const {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  int answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Answer> answer_;
  int answers_ = 0;
};

struct ShellOptions {
  bool manage_selection = true;
  bool manage_close_quits = true;
  bool main_window = true;
};

class ShellApp {
 public:
  explicit ShellApp(ShellOptions options = {})
      : backend_(std::make_shared<platform::headless::HeadlessBackend>()) {
    backend_->set_folders(temp_.folders());
    platform::Builder builder(backend_);
    builder.on_menu_event(core::on_menu_event).invoke_handler(core::dispatch_command);
    if (options.manage_close_quits) builder.manage<server::CloseQuits>(false);
    if (options.manage_selection) builder.manage<popup::PopupMenuSelection>();
    builder.manage<server::DesktopApiToken>(server::DesktopApiToken{kToken});
    auto built = builder.build(config::build_generated_context(config::embedded_assets()));
    if (!built) throw std::runtime_error("headless build failed: " + built.error());
    app_ = std::make_shared<platform::App>(std::move(built.value()));
    if (options.main_window) {
      platform::WindowConfig config;
      config.label = "main";
      auto window = app_->build_window(config);
      if (!window) throw std::runtime_error("window build failed: " + window.error());
      window_ = std::make_shared<platform::Window>(window.value());
    }
    baseline_refs_ = app_->core_ptr().use_count();
  }
  ~ShellApp() {
    // Tasks of the runtime may still hold answers; let them finish first.
    for (auto& slot : slots_) backend_->pump_until([&] { return slot->answers() > 0; });
    // A task lets its copy of the handle go just after answering; the last
    // handle must be released here, not on one of the runtime's threads.
    backend_->pump_until([&] { return app_->core_ptr().use_count() <= baseline_refs_; });
  }
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  static constexpr const char* kToken =
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

  const platform::App& app() const { return *app_; }
  platform::headless::HeadlessBackend& backend() const { return *backend_; }
  platform::Folders folders() const { return temp_.folders(); }

  // Hands the call to the dispatcher; handled is what it returned.
  struct Sent {
    bool handled = false;
    bool answered_inline = false;  // answered before the dispatcher returned
    std::shared_ptr<AnswerSlot> slot;
  };
  Sent send(const std::string& name, platform::Payload payload = platform::Json::object()) {
    auto [call, slot] = make_call(name, std::move(payload));
    const bool handled = core::dispatch_command(call);
    return {handled, call.responder.answered(), slot};
  }

  // A call from the main window's page, answered into the returned slot.
  std::pair<platform::CommandCall, std::shared_ptr<AnswerSlot>> make_call(
      const std::string& name, platform::Payload payload) {
    auto slot = std::make_shared<AnswerSlot>();
    slots_.push_back(slot);
    platform::CommandCall call{
        name,    std::move(payload), {"main", "main", "orvo://localhost/"}, app_,
        window_, slot->responder()};
    return {std::move(call), slot};
  }

  // Waits (pumping the loop) for the answer; nullopt when none came.
  std::optional<Answer> wait(const std::shared_ptr<AnswerSlot>& slot) {
    backend_->pump_until([&] { return slot->answers() > 0; });
    return slot->answer();
  }
  std::optional<Answer> wait(const Sent& sent) { return wait(sent.slot); }

  std::optional<Answer> call(const std::string& name,
                             platform::Payload payload = platform::Json::object()) {
    return wait(send(name, std::move(payload)));
  }

 private:
  platform::headless::TempFolders temp_;
  std::shared_ptr<platform::headless::HeadlessBackend> backend_;
  std::shared_ptr<platform::App> app_;
  std::shared_ptr<platform::Window> window_;
  std::vector<std::shared_ptr<AnswerSlot>> slots_;
  long baseline_refs_ = 0;
};

}  // namespace orvo::test_commands
