#pragma once
// The permission tables of the application configuration: the shell's own
// manifest, the framework components' manifests, and the table of commands
// that the main window's pages may call.

#include "platform/acl/acl.hpp"

namespace orvo::config {

// Every manifest by component key, "__app-acl__" first. Built on first use.
const platform::acl::PermissionManifests& permission_manifests();

// The granted commands, resolved from `permission_manifests()`. Built on first use.
const platform::acl::AllowedCommandTable& allowed_command_table();

}  // namespace orvo::config
