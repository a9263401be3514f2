/*
 * Gives the application's name, version and identifier, and declares the calls that supply its
 * built-in pages and assemble its context.
 */
#pragma once
// The application's fixed configuration.

#include "config/update_settings.hpp"
#include "platform/context.hpp"

namespace orvo::config {

inline constexpr const char* kProductName = "orvo";
inline constexpr const char* kVersion = "0.4.0";
inline constexpr const char* kIdentifier = "io.orvo.app";

platform::EmbeddedAssetTable embedded_assets();
platform::Context build_generated_context(platform::EmbeddedAssetTable assets);

}  // namespace orvo::config
