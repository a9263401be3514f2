/*
 * Assembles the application's configuration from values compiled into the program. embedded_assets
 * supplies the two built-in pages, and build_generated_context takes such a table and combines it
 * with the identity, content policy, URLs, updater settings, icon and permission tables. URLs and
 * the version pass through strict parsers that panic on bad text, so such a mistake shows as soon
 * as a context is built. The permission data is not copied: the context points to tables that
 * config/permissions.cpp keeps.
 */
#include "config/context.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "config/permissions.hpp"
#include "platform/image.hpp"
#include "platform/panic.hpp"
#include "platform/url/url.hpp"

namespace orvo::config {

// Declared outside the unnamed namespace so that the names refer to data defined in another
// source. The array has no bound here, hence the separate size.
extern const unsigned char kWindowIconPng[];
extern const std::size_t kWindowIconPng_size;

namespace {

// The pieces join into one string, so the space or semicolon at each seam is part of the policy.
// Loopback sources carry a port wildcard, which spares the policy from knowing the server's port.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self' http://127.0.0.1:*; connect-src 'self' http://127.0.0.1:* https: ws: "
    "wss:; img-src 'self' data: blob: http://127.0.0.1:* https:; media-src 'self' blob: "
    "http://127.0.0.1:*; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline' "
    "'unsafe-eval' http://127.0.0.1:*; font-src 'self' data:; frame-src 'self' blob: data: "
    "http://127.0.0.1:*; worker-src 'self' blob:; object-src 'none'; base-uri 'self'";

constexpr const char* kIndexHtml =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n    <meta charset=\"utf-8\" />\n"
    "    <title>orvo</title>\n</head>\n<body></body>\n</html>\n";

// Shown by the main window once the server process is gone; the log folder
// comes in the query, as text.
constexpr const char* kServerStoppedHtml =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n    <meta charset=\"utf-8\" />\n"
    "    <title>orvo: the server stopped</title>\n"
    "    <style>body { font-family: system-ui, sans-serif; margin: 48px; line-height: 1.5; }"
    " code { user-select: all; }</style>\n</head>\n<body>\n"
    "    <h1>The orvo server stopped</h1>\n"
    "    <p>This window cannot show the application any more, because its server is no longer"
    " running. Quit orvo and start it again.</p>\n"
    "    <p>The log folder, with desktop.log and server.log: <code id=\"logs\"></code></p>\n"
    "    <script>document.getElementById(\"logs\").textContent ="
    " new URLSearchParams(location.search).get(\"logs\") || \"\";</script>\n"
    "</body>\n</html>\n";

// A configuration text that does not parse is a defect of the build itself.
std::string parsed_url(const char* text) {
  auto url = platform::url::parse(text);
  if (!url) platform::panic(std::string("invalid configuration URL ") + text + ": " + url.error());
  return url->href();
}

// Accepts exactly three decimal numbers joined by dots. "0.4.0" gives 0, 4 and 0; "0.4" panics for
// want of a second dot, and "0.4.0-a" panics because text remains after the third number.
platform::SemVer parsed_version(const std::string& text) {
  platform::SemVer version;
  std::size_t pos = 0;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t used = 0;
    // Checked before stoull, which would otherwise skip blanks and accept a sign.
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') {
      platform::panic("invalid configuration version " + text);
    }
    *parts[i] = std::stoull(text.substr(pos), &used);
    // used counts from the start of the substring, so it is added to pos, not assigned.
    pos += used;
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '.') platform::panic("invalid version " + text);
      ++pos;
    }
  }
  if (pos != text.size()) platform::panic("invalid configuration version " + text);
  return version;
}

}  // namespace

platform::EmbeddedAssetTable embedded_assets() {
  platform::EmbeddedAssetTable table;
  table["/index.html"] = platform::EmbeddedAsset{"text/html", kIndexHtml};
  table["/server-stopped.html"] = platform::EmbeddedAsset{"text/html", kServerStoppedHtml};
  return table;
}

platform::Context build_generated_context(platform::EmbeddedAssetTable assets) {
  platform::Context context;
  context.identity = {kProductName, kVersion, kIdentifier};
  context.security.csp = kContentSecurityPolicy;
  context.security.capabilities = {"desktop-updater", "window-controls", "desktop-dialog"};
  context.security.freeze_prototype = false;
  context.build.dev_url = parsed_url("http://127.0.0.1:30141/");
  context.build.frontend_dist = "../desktop/frontend";
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.ico"};
  // The host is joined in first and the whole URL then parsed, so a host that makes it invalid
  // stops here.
  const std::string endpoint =
      parsed_url((std::string("https://") + update_host() + "/releases/app/latest.json").c_str());
  context.plugin_settings["updater"] = platform::Json{
      {"endpoints", platform::Json::array({endpoint})}, {"pubkey", updater_pubkey()}};
  context.package = {kProductName, parsed_version(kVersion), "orvo developers",
                     "Desktop shell for orvo", "vexo-agent-desktop"};
  context.assets = std::move(assets);
  // Unlike a bad URL or version, an icon that does not decode is no panic: the context simply
  // keeps no default icon.
  if (auto icon = platform::decode_png(
          std::span(reinterpret_cast<const std::uint8_t*>(kWindowIconPng), kWindowIconPng_size))) {
    context.default_window_icon = std::move(icon.value());
  }
  // Both addresses belong to function-local statics, so they stay valid after this call. The first
  // use builds the tables and can panic there.
  context.permission_manifests = &permission_manifests();
  context.allowed_commands = &allowed_command_table();
  return context;
}

}  // namespace orvo::config
