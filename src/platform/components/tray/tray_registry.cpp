#include "platform/components/tray/tray_registry.hpp"

#include <utility>

#include "platform/app.hpp"

namespace orvo::platform::components::tray {
namespace {

// Managed state, which the platform's own types may use too.
struct PageTrayIds {
  std::shared_ptr<TrayRegistry> registry = std::make_shared<TrayRegistry>();
};

}  // namespace

PageTray::PageTray(std::shared_ptr<TrayRegistry> registry, std::string id, const void* page)
    : registry_(std::move(registry)), id_(std::move(id)), page_(page) {}

PageTray::~PageTray() {
  // The native tray leaves the desktop before its id can name another.
  native.reset();
  registry_->release(id_);
}

Result<std::string> TrayRegistry::claim(std::optional<std::string> wanted) {
  if (trays_.size() >= kMaxTrays) {
    return Err{"too many trays: at most " + std::to_string(kMaxTrays) + " at once"};
  }
  if (!wanted) {
    std::string fresh;
    do {
      fresh = "tray-" + std::to_string(next_++);
    } while (trays_.contains(fresh));
    wanted = std::move(fresh);
  } else if (trays_.contains(*wanted)) {
    return Err{"a tray with the id `" + *wanted + "` already exists"};
  }
  trays_.emplace(*wanted, std::weak_ptr<PageTray>());
  return std::move(*wanted);
}

void TrayRegistry::attach(const std::shared_ptr<PageTray>& tray) {
  trays_[tray->id()] = tray;
}

void TrayRegistry::release(const std::string& id) {
  trays_.erase(id);
}

std::shared_ptr<PageTray> TrayRegistry::find(std::string_view id) const {
  const auto found = trays_.find(id);
  if (found == trays_.end()) return nullptr;
  return found->second.lock();
}

std::shared_ptr<TrayRegistry> page_tray_registry(const App& app) {
  app.manage<PageTrayIds>();
  return app.try_state<PageTrayIds>()->registry;
}

}  // namespace orvo::platform::components::tray
