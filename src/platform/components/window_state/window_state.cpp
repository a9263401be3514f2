#include "platform/components/window_state/window_state.hpp"

#include <utility>

#include "platform/os/fs.hpp"

namespace orvo::platform::components::window_state {
namespace {

constexpr std::uint32_t kSize = 1;
constexpr std::uint32_t kPosition = 2;
constexpr std::uint32_t kMaximized = 4;

bool is_int(const Json& value) {
  return value.is_number_integer();
}

}  // namespace

WindowStateStore::WindowStateStore(std::optional<std::filesystem::path> file, std::uint32_t flags)
    : file_(std::move(file)), flags_(flags) {}

Json WindowStateStore::read_document() const {
  if (!file_) return Json::object();
  auto bytes = os::read_file(*file_);
  if (!bytes) return Json::object();
  auto document = parse_json_document(*bytes);
  if (!document || !document->is_object()) return Json::object();
  return std::move(document.value());
}

std::optional<WindowGeometry> WindowStateStore::entry_geometry(const Json& document,
                                                               const std::string& label) {
  if (!document.is_object()) return std::nullopt;
  const auto found = document.find(label);
  if (found == document.end() || !found->is_object()) return std::nullopt;
  const Json& entry = *found;
  WindowGeometry geometry;
  if (is_int(entry.value("width", Json())) && is_int(entry.value("height", Json()))) {
    geometry.width = entry.at("width").get<int>();
    geometry.height = entry.at("height").get<int>();
  }
  if (is_int(entry.value("x", Json())) && is_int(entry.value("y", Json()))) {
    geometry.x = entry.at("x").get<int>();
    geometry.y = entry.at("y").get<int>();
  }
  geometry.maximized = entry.value("maximized", Json(false)) == Json(true);
  return geometry;
}

Json WindowStateStore::with_entry(Json document, const std::string& label,
                                  const WindowGeometry& geometry, std::uint32_t flags) {
  if (!document.is_object()) document = Json::object();
  Json& entry = document[label];
  if (!entry.is_object()) entry = Json::object();
  if ((flags & kSize) != 0 && geometry.width > 0 && geometry.height > 0) {
    entry["width"] = geometry.width;
    entry["height"] = geometry.height;
  }
  if ((flags & kPosition) != 0 && geometry.width > 0) {
    entry["x"] = geometry.x;
    entry["y"] = geometry.y;
  }
  if ((flags & kMaximized) != 0) entry["maximized"] = geometry.maximized;
  return document;
}

std::optional<WindowGeometry> WindowStateStore::restored(const std::string& label) const {
  return entry_geometry(read_document(), label);
}

void WindowStateStore::save(const std::string& label, const WindowGeometry& geometry) const {
  if (!file_) return;
  // A window that was never on screen has nothing to tell.
  if (geometry.width <= 0 || geometry.height <= 0) return;
  const Json document = with_entry(read_document(), label, geometry, flags_);
  if (auto made = os::create_dir_all(file_->parent_path()); !made) return;
  (void)os::write_file_atomic(*file_, to_pretty_json(document));
}

}  // namespace orvo::platform::components::window_state
