/*
 * Keeps a marker file whose existence is the signal: one function writes it, one tests for it and
 * one deletes it. Each works out the path again, so no state is held in memory between the calls.
 */
#include "shell/native_prefs/server_end_marker.hpp"

#include <system_error>

#include "platform/json.hpp"
#include "platform/os/error.hpp"
#include "platform/os/fs.hpp"

namespace orvo::native_prefs {

platform::Result<std::filesystem::path> server_end_marker_path(const platform::App& app) {
  auto folder = app.path().app_config_dir();
  if (!folder) return platform::Err{folder.error()};
  return *folder / "server-ended.json";
}

platform::Result<void> write_server_end_marker(const platform::App& app, std::uint16_t port) {
  auto path = server_end_marker_path(app);
  if (!path) return platform::Err{path.error()};
  if (auto made = platform::os::create_dir_all(path->parent_path()); !made) return made;
  platform::Json document = platform::Json::object();
  document["serverPort"] = port;
  return platform::os::write_file_atomic(*path, platform::to_pretty_json(document));
}

bool server_end_marker_present(const platform::App& app) {
  auto path = server_end_marker_path(app);
  // The content is not read; an unknown configuration folder and a failed metadata lookup both
  // count as no marker.
  return path && platform::os::metadata(*path).ok();
}

platform::Result<void> remove_server_end_marker(const platform::App& app) {
  auto path = server_end_marker_path(app);
  if (!path) return platform::Err{path.error()};
  std::error_code error;
  // This overload reports through the error code instead of throwing. For a file that does not
  // exist it leaves the code clear, so that case ends in success.
  std::filesystem::remove(*path, error);
  if (error) return platform::Err{platform::os::os_error_text(error.value())};
  return {};
}

}  // namespace orvo::native_prefs
