#pragma once
// The application's fixed configuration.

#include "platform/context.hpp"

namespace orvo::config {

inline constexpr const char* kProductName = "orvo";
inline constexpr const char* kVersion = "0.4.0";
inline constexpr const char* kIdentifier = "io.orvo.app";

platform::EmbeddedAssetTable embedded_assets();
platform::Context build_generated_context(platform::EmbeddedAssetTable assets);

// The updater's verification key (the same text as in the configuration).
const char* updater_pubkey();

}  // namespace orvo::config
