#pragma once
// The window-state file: size, position and maximised state of each window
// by label, kept in one JSON document (".window-state.json" in the
// configuration folder). Flags choose what is saved and restored: size 1,
// position 2, maximised 4; visibility, decorations and full screen are never
// touched here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/json.hpp"

namespace orvo::platform::components::window_state {

// Size and placement of a window in logical pixels.
struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool maximized = false;
};

class WindowStateStore {
 public:
  // file nullopt: the configuration folder is unknown; nothing is kept.
  WindowStateStore(std::optional<std::filesystem::path> file, std::uint32_t flags);

  // What the flags restore of it is the backend's.
  std::uint32_t flags() const { return flags_; }
  // The saved geometry of the window of that label; nullopt when none is.
  std::optional<WindowGeometry> restored(const std::string& label) const;
  // Keeps the window's geometry under its label.
  void save(const std::string& label, const WindowGeometry& geometry) const;

  // The stored entry of a label as geometry; nullopt when absent or unusable.
  static std::optional<WindowGeometry> entry_geometry(const Json& document,
                                                      const std::string& label);
  // The document with the label's entry replaced by what the flags keep of
  // the geometry (other members and labels stay).
  static Json with_entry(Json document, const std::string& label, const WindowGeometry& geometry,
                         std::uint32_t flags);

 private:
  Json read_document() const;
  std::optional<std::filesystem::path> file_;
  std::uint32_t flags_;
};

}  // namespace orvo::platform::components::window_state
