#include "lib/opener.hpp"

#include "platform/os/fs.hpp"

namespace orvo::lib {
namespace {

using platform::Launch;

// The existence test of the open and select forms: every failure (missing,
// access denied, malformed name) reads the same and nothing is started. A
// name with a NUL byte is malformed: the system would test only its front.
platform::Result<void> require_existing(const std::string& path) {
  if (path.find('\0') != std::string::npos || !platform::os::metadata(path)) {
    return platform::Err{"Path does not exist: " + path};
  }
  return {};
}

}  // namespace

platform::Result<void> open_in_explorer(const platform::App& app, const std::string& path) {
  if (auto exists = require_existing(path); !exists) return exists;
  return app.launch(Launch{Launch::Kind::OpenPath, path});
}

platform::Result<void> reveal_item_in_dir(const platform::App& app, const std::string& path) {
  if (auto exists = require_existing(path); !exists) return exists;
  return app.launch(Launch{Launch::Kind::RevealItem, path});
}

platform::Result<void> open_log_dir(const platform::App& app) {
  auto folder = app.path().app_log_dir();
  if (!folder) return platform::Err{folder.error()};
  if (auto made = platform::os::create_dir_all(folder.value()); !made) return made;
  return open_in_explorer(app, folder.value().string());
}

bool is_external_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void open_external(const platform::App& app, const platform::url::Url& url) {
  if (!is_external_scheme(url.scheme())) return;
  // Whether the desktop could hand the link on is not the caller's concern.
  (void)app.launch(Launch{Launch::Kind::OpenUrl, url.href()});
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

}  // namespace orvo::lib
