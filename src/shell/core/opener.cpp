#include "shell/core/opener.hpp"

#include <filesystem>
#include <system_error>

#include "platform/os/fs.hpp"

namespace orvo::core {
namespace {

using platform::Launch;

// The existence test of the open and select forms: every failure (missing,
// access denied, malformed name) reads the same and nothing is started. A
// name with a NUL byte is malformed: the system would test only its front.
platform::Result<void> require_existing(const std::string& path) {
  if (path.find('\0') != std::string::npos ||
      !platform::os::metadata(platform::os::path_from_text(path))) {
    return platform::Err{"Path does not exist: " + path};
  }
  return {};
}

// The path as the desktop gets it: absolute, so that a relative name such
// as "--help" can never be read as an option, and its folder is never empty.
platform::Result<std::string> absolute_path(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute =
      std::filesystem::absolute(platform::os::path_from_text(path), error);
  if (error) return platform::Err{"Path does not exist: " + path};
  return platform::os::path_text(absolute.lexically_normal());
}

platform::Result<void> launch_existing(const platform::App& app, Launch::Kind kind,
                                       const std::string& path) {
  if (auto exists = require_existing(path); !exists) return exists;
  auto absolute = absolute_path(path);
  if (!absolute) return platform::Err{absolute.error()};
  return app.launch(Launch{kind, absolute.value()});
}

}  // namespace

platform::Result<void> open_in_explorer(const platform::App& app, const std::string& path) {
  return launch_existing(app, Launch::Kind::OpenPath, path);
}

platform::Result<void> reveal_item_in_dir(const platform::App& app, const std::string& path) {
  return launch_existing(app, Launch::Kind::RevealItem, path);
}

platform::Result<void> open_log_dir(const platform::App& app) {
  auto folder = app.path().app_log_dir();
  if (!folder) return platform::Err{folder.error()};
  if (auto made = platform::os::create_dir_all(folder.value()); !made) return made;
  return open_in_explorer(app, platform::os::path_text(folder.value()));
}

bool is_external_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

platform::Result<void> launch_external(const platform::App& app, const platform::url::Url& url) {
  if (!is_external_scheme(url.scheme())) {
    return platform::Err{"Only http, https, and mailto URLs can be opened externally"};
  }
  return app.launch(Launch{Launch::Kind::OpenUrl, url.href()});
}

void open_external(const platform::App& app, const platform::url::Url& url) {
  // Whether the desktop could hand the link on is not the caller's concern.
  (void)launch_external(app, url);
}

WindowsLaunch windows_open_launch(const std::string& path) {
  return {"explorer.exe", {path}};
}

WindowsLaunch windows_select_launch(const std::string& path) {
  return {"explorer.exe", {"/select," + path}};
}

WindowsLaunch windows_link_launch(const platform::url::Url& url) {
  return {"rundll32.exe", {"url.dll,FileProtocolHandler", url.href()}};
}

}  // namespace orvo::core
