#pragma once
// The trays that pages made, by tray id, for the whole application: an id
// names one tray at a time, whichever page made it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/components/tray/tray_native.hpp"
#include "platform/result.hpp"

namespace orvo::platform {
class App;
}

namespace orvo::platform::components::tray {

class TrayRegistry;

// A page's tray: its id, the page's resource id for it, what it shows and
// its native half. Released (its resource closed, its page gone), it leaves
// the desktop and gives its id back.
class PageTray {
 public:
  PageTray(std::shared_ptr<TrayRegistry> registry, std::string id, const void* page);
  ~PageTray();
  PageTray(const PageTray&) = delete;
  PageTray& operator=(const PageTray&) = delete;

  const std::string& id() const { return id_; }
  // The page whose resource table holds the tray (an identity, never read).
  const void* page() const { return page_; }

  std::uint32_t rid = 0;
  TrayLook look;
  std::unique_ptr<NativeTray> native;

 private:
  std::shared_ptr<TrayRegistry> registry_;
  std::string id_;
  const void* page_;
};

class TrayRegistry {
 public:
  // Each tray is a bus object and a file on the desktop: a page gets no more
  // than this many at once, all pages together.
  static constexpr std::size_t kMaxTrays = 64;

  // Takes `wanted`, or a fresh "tray-<n>" when it is nullopt; Err when a
  // live tray has that id, or kMaxTrays are made.
  Result<std::string> claim(std::optional<std::string> wanted);
  // The claimed id now names this tray.
  void attach(const std::shared_ptr<PageTray>& tray);
  void release(const std::string& id);
  // The live tray of that id; nullptr when none.
  std::shared_ptr<PageTray> find(std::string_view id) const;

 private:
  std::map<std::string, std::weak_ptr<PageTray>, std::less<>> trays_;
  std::uint64_t next_ = 1;
};

// The application's one registry of page trays, kept as its managed state.
// Main thread.
std::shared_ptr<TrayRegistry> page_tray_registry(const App& app);

}  // namespace orvo::platform::components::tray
