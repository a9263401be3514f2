#include "shell/core/downloads.hpp"

#include <memory>
#include <optional>

#include "shell/core/log.hpp"
#include "shell/core/main_window.hpp"

namespace orvo::core {
namespace {

using platform::url::Url;

constexpr std::size_t kLoggedUrlBytes = 200;

bool same_origin(const Url& url, const Url& server) {
  return url.origin() != "null" && url.origin() == server.origin();
}

std::string size_text(const std::optional<std::uint64_t>& bytes, const char* unknown) {
  if (!bytes) return unknown;
  return std::to_string(*bytes) + (*bytes == 1 ? " byte" : " bytes");
}

}  // namespace

bool download_allowed(const Url& server, const platform::DownloadRequest& request) {
  auto url = platform::url::parse(request.url);
  if (!url) return false;
  if (url->scheme() == "data") {
    auto page = platform::url::parse(request.page_url);
    return page && same_origin(*page, server);
  }
  if (url->scheme() == "blob") return same_origin(*url, server);
  return url->scheme() == server.scheme() && same_origin(*url, server);
}

std::string download_log_url(const std::string& url) {
  std::string shown = url;
  if (shown.compare(0, 5, "data:") == 0) {
    // The data itself is no one's business: its type is enough.
    shown = shown.substr(0, shown.find(','));
  } else {
    shown = shown.substr(0, shown.find_first_of("?#"));
  }
  if (shown.size() > kLoggedUrlBytes) shown = shown.substr(0, kLoggedUrlBytes) + "...";
  return shown;
}

std::string download_log_line(const platform::DownloadEvent& event) {
  using Kind = platform::DownloadEvent::Kind;
  switch (event.kind) {
    case Kind::Started:
      return "download started: " + event.name + " (" + size_text(event.bytes, "size unknown") +
             ") into " + event.folder;
    case Kind::Finished:
      return "download finished: " + event.name + " (" + size_text(event.bytes, "0 bytes") + ")";
    case Kind::Failed:
      return "download failed: " + event.name + ": " + event.error + " (" +
             size_text(event.bytes, "0 bytes") + " received)";
  }
  return {};
}

void handle_downloads(platform::WindowConfig& config, const platform::App& app, const Url& server) {
  const std::weak_ptr<platform::AppCore> weak = app.core_ptr();
  config.on_download = [weak, server](const platform::DownloadRequest& request) {
    auto core = weak.lock();
    if (!core) return false;
    const platform::App owner(std::move(core));
    if (download_allowed(server, request) && !server_has_exited(owner)) return true;
    log_line(owner, "download refused: " + download_log_url(request.url));
    return false;
  };
  config.on_download_event = [weak](const platform::DownloadEvent& event) {
    if (auto core = weak.lock()) log_line(platform::App(std::move(core)), download_log_line(event));
  };
}

}  // namespace orvo::core
