#pragma once
// Which downloads a page of the main window may start, and their log lines.

#include <string>

#include "platform/app.hpp"
#include "platform/url/url.hpp"

namespace orvo::core {

// A download of the server's own origin, a blob: URL that a document of that
// origin made, or a data: URL while the top frame shows the server's page.
// Everything else (another site, a page that is not the server's) is refused.
bool download_allowed(const platform::url::Url& server, const platform::DownloadRequest& request);

// What desktop.log says of a download: the URL without its query or
// fragment, at most 200 bytes (a data: URL only its type).
std::string download_log_url(const std::string& url);

// "download started: <name> (<n> bytes)", "download finished: ...",
// "download failed: <name>: <reason> (<n> bytes received)".
std::string download_log_line(const platform::DownloadEvent& event);

// The main window's download handlers, logging into desktop.log. The
// application is held weakly.
void handle_downloads(platform::WindowConfig& config, const platform::App& app,
                      const platform::url::Url& server);

}  // namespace orvo::core
