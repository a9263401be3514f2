#pragma once
// The application's fixed configuration, handed to the builder.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/acl/acl.hpp"
#include "platform/json.hpp"
#include "platform/types.hpp"

namespace orvo::platform {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user folders
};

struct SecurityPolicy {
  std::string csp;  // sent as Content-Security-Policy with the platform's own pages
  std::vector<std::string> capabilities;
  bool freeze_prototype = false;
};

struct BuildSettings {
  std::string dev_url;  // serialised URL
  std::string frontend_dist;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct PackageMetadata {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct EmbeddedAsset {
  std::string mime_type;
  std::string bytes;
};

// Documents served at the platform's own origin, by path ("/index.html").
using EmbeddedAssetTable = std::map<std::string, EmbeddedAsset>;

struct Context {
  AppIdentity identity;
  SecurityPolicy security;
  BuildSettings build;
  std::vector<std::string> bundle_icons;
  std::map<std::string, Json> plugin_settings;  // "updater" -> {endpoints, pubkey}
  PackageMetadata package;
  EmbeddedAssetTable assets;
  std::optional<Image> default_window_icon;
  const acl::PermissionManifests* permission_manifests = nullptr;
  const acl::AllowedCommandTable* allowed_commands = nullptr;
};

}  // namespace orvo::platform
