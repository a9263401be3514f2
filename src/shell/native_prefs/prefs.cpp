/*
 * Reads and writes two small JSON files in the configuration folder: the interface preferences and
 * the last recorded version. Reads go through read_document, which turns a missing folder, a
 * missing file and bad JSON into the same empty result, so callers fall back to a default. Writes
 * go through write_document, which reports its error. Nothing is cached in memory: each read or
 * write works out the path again and goes to disk.
 */
#include "shell/native_prefs/prefs.hpp"

#include "config/context.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/system.hpp"

namespace orvo::native_prefs {
namespace {

using platform::Json;

platform::Result<std::filesystem::path> config_file(const platform::App& app, const char* name) {
  auto folder = app.path().app_config_dir();
  if (!folder) return platform::Err{folder.error()};
  return folder.value() / name;
}

// The document when the file holds valid JSON; nullopt for every failure.
std::optional<Json> read_document(const platform::Result<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  auto bytes = platform::os::read_file(path.value());
  if (!bytes) return std::nullopt;
  auto document = platform::parse_json_document(bytes.value());
  if (!document) return std::nullopt;
  return std::move(document.value());
}

platform::Result<void> write_document(const std::filesystem::path& path, const Json& document) {
  // The folder is made first, so that a save also works before the configuration folder exists; a
  // failure here ends the save before the file is touched.
  if (auto made = platform::os::create_dir_all(path.parent_path()); !made) {
    return platform::Err{made.error()};
  }
  return platform::os::write_file_atomic(path, platform::to_pretty_json(document));
}

}  // namespace

platform::Result<std::filesystem::path> ui_prefs_path(const platform::App& app) {
  return config_file(app, "ui-prefs.json");
}

platform::Result<std::filesystem::path> last_version_path(const platform::App& app) {
  return config_file(app, "last-version.json");
}

Json read_ui_prefs(const platform::App& app) {
  auto document = read_document(ui_prefs_path(app));
  // Valid JSON of another type, such as [] or 3, also becomes {}, so callers can look up and
  // assign members without a type check.
  if (!document || !document->is_object()) return Json::object();
  return std::move(*document);
}

platform::Result<void> write_ui_prefs(const platform::App& app, const Json& document) {
  auto path = ui_prefs_path(app);
  if (!path) return platform::Err{path.error()};
  return write_document(path.value(), document);
}

void save_server_port(const platform::App& app, std::uint16_t port) {
  // Starts from the whole stored document, so that other members such as theme survive the save.
  Json prefs = read_ui_prefs(app);
  prefs["serverPort"] = static_cast<std::uint64_t>(port);
  (void)write_ui_prefs(app, prefs);
}

// The match is exact: "Dark" or an empty text gives nullopt.
std::optional<platform::Theme> parse_theme(std::string_view text) {
  if (text == "light") return platform::Theme::Light;
  if (text == "dark") return platform::Theme::Dark;
  return std::nullopt;
}

std::string_view theme_name(platform::Theme theme) {
  return theme == platform::Theme::Dark ? "dark" : "light";
}

bool is_wayland_display() {
  if (platform::os::env_utf8("WAYLAND_DISPLAY")) return true;
  auto backend = platform::os::env_utf8("GDK_BACKEND");
  // GDK_BACKEND may hold a list, so the name counts anywhere in it, as in "x11,wayland".
  return backend && backend->find("wayland") != std::string::npos;
}

std::optional<platform::Theme> stored_theme(const platform::App& app) {
  const Json prefs = read_ui_prefs(app);
  auto member = prefs.find("theme");
  if (member == prefs.end() || !member->is_string()) return std::nullopt;
  return parse_theme(member->get_ref<const std::string&>());
}

bool last_version_is_current(const platform::App& app) {
  auto document = read_document(last_version_path(app));
  // A missing or unreadable file counts as not current, so a first start looks the same as a start
  // after a version change.
  if (!document || !document->is_object()) return false;
  auto version = document->find("version");
  return version != document->end() && version->is_string() &&
         version->get_ref<const std::string&>() == config::kVersion;
}

void write_last_version(const platform::App& app) {
  auto path = last_version_path(app);
  if (!path) return;
  (void)write_document(path.value(), Json{{"version", config::kVersion}});
}

}  // namespace orvo::native_prefs
