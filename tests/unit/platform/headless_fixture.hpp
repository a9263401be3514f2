#pragma once
// A headless application built from a builder the test configured, with its
// folders in a temporary tree.

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/app_core.hpp"
#include "platform/headless/headless.hpp"

namespace orvo::platform::test {

// Things that happened, in order, from any thread.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class HeadlessApp {
 public:
  explicit HeadlessApp(const std::function<void(Builder&)>& configure = {}, Context context = {})
      : backend_(std::make_shared<headless::HeadlessBackend>()) {
    backend_->set_folders(temp_.folders());
    Builder builder(backend_);
    if (configure) configure(builder);
    auto built = builder.build(std::move(context));
    if (!built) throw std::runtime_error("headless build failed: " + built.error());
    app_ = std::make_unique<App>(std::move(built.value()));
  }
  ~HeadlessApp() {
    // Leave no posted work holding the application.
    backend_->pump();
  }

  const App& app() const { return *app_; }
  headless::HeadlessBackend& backend() const { return *backend_; }
  Folders folders() const { return temp_.folders(); }

  Window window(const std::string& label) const {
    WindowConfig config;
    config.label = label;
    config.url = "http://127.0.0.1:38471/";
    auto built = app_->build_window(config);
    if (!built) throw std::runtime_error("window build failed: " + built.error());
    return built.value();
  }

  // Waits, without pumping, until work from another thread is queued.
  void wait_for_queued(std::size_t count = 1) const {
    while (backend_->queued() < count) std::this_thread::yield();
  }

 private:
  headless::TempFolders temp_;
  std::shared_ptr<headless::HeadlessBackend> backend_;
  std::unique_ptr<App> app_;
};

}  // namespace orvo::platform::test
