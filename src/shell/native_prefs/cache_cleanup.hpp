#pragma once
// Clearing the disposable caches while the application runs, counting the
// bytes that went. Nothing here fails: what cannot be removed simply counts 0.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/app.hpp"

namespace orvo::native_prefs {

// Everything in the cache folder except "logs" and "EBWebView", and the
// "Cache", "Code Cache" and "GPUCache" folders of every webview profile in
// the local data folder's "EBWebView". Returns the bytes freed.
std::uint64_t purge_app_caches(const platform::App& app);

// The start-up purge after a version change: the "Cache" folder of every
// webview profile, counting nothing. Like purge_app_caches, it never follows
// a link: a profile that is a link is passed over.
void purge_webview_http_caches(const platform::App& app);

// The blocking-pool work behind clear_app_cache: owns a copy of the handle,
// runs purge_app_caches once and lets the handle go before returning.
std::function<std::uint64_t()> purge_app_caches_task(platform::App app);

// Removes the folder with everything in it in one pass; the bytes that this
// freed (when the removal stops part-way, the lengths of what went). A link
// to a folder is removed as a link and frees 0.
std::uint64_t remove_dir_measured(const std::filesystem::path& path);

// The lengths of the regular files below the folder, links counted 0 and
// never followed; 0 when the folder cannot be listed.
std::uint64_t dir_size(const std::filesystem::path& path);

}  // namespace orvo::native_prefs
