#pragma once
// A headless application with its folders in a temporary tree.

#include <memory>

#include "config/context.hpp"
#include "platform/app.hpp"
#include "platform/headless/headless.hpp"

namespace orvo::test_support {

class TestApp {
 public:
  TestApp() : backend_(std::make_shared<platform::headless::HeadlessBackend>()) {
    backend_->set_folders(temp_.folders());
    platform::Builder builder(backend_);
    auto built = builder.build(config::build_generated_context(config::embedded_assets()));
    if (!built) throw std::runtime_error("headless build failed: " + built.error());
    app_ = std::make_unique<platform::App>(std::move(built.value()));
  }

  const platform::App& app() const { return *app_; }
  platform::headless::HeadlessBackend& backend() const { return *backend_; }
  platform::Folders folders() const { return temp_.folders(); }

 private:
  platform::headless::TempFolders temp_;
  std::shared_ptr<platform::headless::HeadlessBackend> backend_;
  std::unique_ptr<platform::App> app_;
};

}  // namespace orvo::test_support
