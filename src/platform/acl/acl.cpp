#include "platform/acl/acl.hpp"

#include <algorithm>
#include <utility>

#include "platform/acl/label_glob.hpp"

namespace orvo::platform::acl {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kCorePrefix = "core:";
// Real groups nest two levels ("core:default" names "core:app:default"); a
// deeper chain can only be a cycle in the data.
constexpr int kMaxGroupDepth = 8;

bool origin_matches(const CommandGrant& grant, const CallSite& call) {
  if (grant.origin != call.origin) return false;
  if (grant.origin == OriginKind::Local) return true;
  if (!grant.url_matcher) return false;
  return call.parsed_url != nullptr ? grant.url_matcher->matches(*call.parsed_url)
                                    : grant.url_matcher->matches(call.url);
}

// A label holding a NUL could pass as another label wherever it is read as
// a C string, so it matches nothing.
bool glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
  if (label.find('\0') != std::string_view::npos) return false;
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return label_glob_matches(pattern, label);
  });
}

bool labels_match(const CommandGrant& grant, const CallSite& call) {
  return glob_matches(grant.window_labels, call.window_label) ||
         glob_matches(grant.webview_labels, call.webview_label);
}

std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

struct Reference {
  std::string_view component;
  std::string_view name;
};

Reference split_reference(std::string_view reference, std::string_view own_component) {
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {own_component, reference};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

struct Resolved {
  std::string component;
  const CommandPermission* permission;
};

class Resolver {
 public:
  explicit Resolver(const PermissionManifests& manifests) : manifests_(manifests) {}

  Result<void> add(std::string_view reference, std::string_view own_component, int depth) {
    const auto [component, name] = split_reference(reference, own_component);
    const auto manifest = manifests_.find(component);
    if (manifest == manifests_.end()) {
      return Err{"unknown permission component in " + std::string(reference)};
    }
    const PermissionGroup* group = nullptr;
    if (manifest->second.default_group && manifest->second.default_group->identifier == name) {
      group = &*manifest->second.default_group;
    } else if (auto it = manifest->second.groups.find(name); it != manifest->second.groups.end()) {
      group = &it->second;
    }
    if (group) {
      if (depth >= kMaxGroupDepth) {
        return Err{"permission group " + std::string(reference) + " nests too deeply"};
      }
      for (const auto& member : group->members) {
        if (auto added = add(member, component, depth + 1); !added) return added;
      }
      return success();
    }
    const auto permission = manifest->second.permissions.find(name);
    if (permission == manifest->second.permissions.end()) {
      return Err{"unknown permission " + std::string(reference)};
    }
    resolved_.push_back({std::string(component), &permission->second});
    return success();
  }

  const std::vector<Resolved>& resolved() const { return resolved_; }

 private:
  const PermissionManifests& manifests_;
  std::vector<Resolved> resolved_;
};

Result<std::vector<CommandGrant>> make_grants(std::span<const GrantRule> rules) {
  std::map<std::string_view, std::shared_ptr<const url::UrlPattern>> parsed;
  std::vector<CommandGrant> grants;
  for (const GrantRule& rule : rules) {
    CommandGrant grant;
    grant.origin = rule.origin;
    if (rule.origin == OriginKind::Remote) {
      auto& matcher = parsed[rule.url_pattern];
      if (!matcher) {
        auto pattern = url::UrlPattern::parse(rule.url_pattern);
        if (!pattern) {
          return Err{"URL pattern " + std::string(rule.url_pattern) +
                     " does not parse: " + pattern.error()};
        }
        matcher = std::make_shared<const url::UrlPattern>(std::move(pattern).value());
      }
      grant.url_pattern = std::string(rule.url_pattern);
      grant.url_matcher = matcher;
    }
    for (const auto labels : {rule.window_labels, rule.webview_labels}) {
      for (const std::string_view label : labels) {
        if (label.find('\0') != std::string_view::npos) {
          return Err{"label pattern holds a NUL byte"};
        }
      }
    }
    grant.window_labels.assign(rule.window_labels.begin(), rule.window_labels.end());
    grant.webview_labels.assign(rule.webview_labels.begin(), rule.webview_labels.end());
    grants.push_back(std::move(grant));
  }
  return grants;
}

}  // namespace

bool check(const AllowedCommandTable& table, const CallSite& call) {
  if (!table.app_commands_gated && !call.command.starts_with(kPluginPrefix)) return true;
  if (const auto denied = table.denied.find(call.command); denied != table.denied.end()) {
    for (const CommandGrant& grant : denied->second) {
      if (origin_matches(grant, call)) return false;
    }
  }
  const auto allowed = table.allowed.find(call.command);
  if (allowed == table.allowed.end()) return false;
  return std::any_of(allowed->second.begin(), allowed->second.end(), [&](const CommandGrant& g) {
    return origin_matches(g, call) && labels_match(g, call);
  });
}

std::string refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string allow_identifier(std::string_view command) {
  return "allow-" + kebab(command);
}

std::string deny_identifier(std::string_view command) {
  return "deny-" + kebab(command);
}

void add_permission_pair(PermissionManifest& manifest, std::string_view name,
                         std::string_view command) {
  CommandPermission allow;
  allow.identifier = allow_identifier(name);
  allow.allowed.emplace_back(command);
  CommandPermission deny;
  deny.identifier = deny_identifier(name);
  deny.denied.emplace_back(command);
  auto allow_id = allow.identifier;
  manifest.permissions.insert_or_assign(std::move(allow_id), std::move(allow));
  auto deny_id = deny.identifier;
  manifest.permissions.insert_or_assign(std::move(deny_id), std::move(deny));
}

std::string command_key(std::string_view component, std::string_view command) {
  if (component == kAppManifestKey) return std::string(command);
  if (component.starts_with(kCorePrefix)) component.remove_prefix(kCorePrefix.size());
  std::string key(kPluginPrefix);
  key.append(component).append("|").append(command);
  return key;
}

Result<AllowedCommandTable> resolve_allowed_commands(const PermissionManifests& manifests,
                                                     std::span<const std::string_view> references,
                                                     std::span<const GrantRule> rules) {
  auto grants = make_grants(rules);
  if (!grants) return Err{grants.error()};
  Resolver resolver(manifests);
  for (const std::string_view reference : references) {
    if (auto added = resolver.add(reference, kAppManifestKey, 0); !added) {
      return Err{added.error()};
    }
  }
  AllowedCommandTable table;
  for (const Resolved& entry : resolver.resolved()) {
    // A command reached through two references keeps one set of grants.
    for (const auto& command : entry.permission->allowed) {
      table.allowed.try_emplace(command_key(entry.component, command), *grants);
    }
    for (const auto& command : entry.permission->denied) {
      table.denied.try_emplace(command_key(entry.component, command), *grants);
    }
  }
  table.app_commands_gated = true;
  return table;
}

}  // namespace orvo::platform::acl
