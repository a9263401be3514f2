#pragma once
// ui-prefs.json and last-version.json in the configuration folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/app.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/types.hpp"

namespace orvo::native_prefs {

platform::Result<std::filesystem::path> ui_prefs_path(const platform::App& app);
platform::Result<std::filesystem::path> last_version_path(const platform::App& app);

// Always an object; every failure reads as {}.
platform::Json read_ui_prefs(const platform::App& app);
platform::Result<void> write_ui_prefs(const platform::App& app, const platform::Json& document);
void save_server_port(const platform::App& app, std::uint16_t port);

std::optional<platform::Theme> parse_theme(std::string_view text);
std::string_view theme_name(platform::Theme theme);
bool is_wayland_display();

bool last_version_is_current(const platform::App& app);
void write_last_version(const platform::App& app);

// The stored theme: "light"/"dark" in the member theme of an object.
std::optional<platform::Theme> stored_theme(const platform::App& app);

}  // namespace orvo::native_prefs
