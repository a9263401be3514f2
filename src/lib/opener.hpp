#pragma once
// Handing folders, files and links to the desktop.

#include <string>

#include "platform/app.hpp"
#include "platform/url/url.hpp"

namespace orvo::lib {

platform::Result<void> open_in_explorer(const platform::App& app, const std::string& path);
platform::Result<void> reveal_item_in_dir(const platform::App& app, const std::string& path);
platform::Result<void> open_log_dir(const platform::App& app);
// http, https and mailto only; everything else is dropped without a word.
void open_external(const platform::App& app, const platform::url::Url& url);

}  // namespace orvo::lib
