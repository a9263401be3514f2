#pragma once
// Handing folders, files and links to the desktop.

#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/url/url.hpp"

namespace orvo::core {

// The path must exist; the desktop gets it absolute (relative paths are
// taken from the current folder).
platform::Result<void> open_in_explorer(const platform::App& app, const std::string& path);
platform::Result<void> reveal_item_in_dir(const platform::App& app, const std::string& path);
platform::Result<void> open_log_dir(const platform::App& app);
// http, https and mailto only; everything else is dropped without a word.
void open_external(const platform::App& app, const platform::url::Url& url);
// The same, telling whether the link was handed on: Err for another scheme
// and for a launcher that could not be started.
platform::Result<void> launch_external(const platform::App& app, const platform::url::Url& url);

// True for the schemes that may leave the application: http, https, mailto.
bool is_external_scheme(std::string_view scheme);

// The child a Windows build starts for each form: the program, found by the
// child-program search, and its arguments, each one command-line argument.
struct WindowsLaunch {
  std::string program;
  std::vector<std::string> arguments;
  bool operator==(const WindowsLaunch&) const = default;
};
// explorer.exe with the path unchanged.
WindowsLaunch windows_open_launch(const std::string& path);
// explorer.exe with the single argument "/select,{path}".
WindowsLaunch windows_select_launch(const std::string& path);
// rundll32.exe with "url.dll,FileProtocolHandler" and the URL's serialisation.
WindowsLaunch windows_link_launch(const platform::url::Url& url);

}  // namespace orvo::core
