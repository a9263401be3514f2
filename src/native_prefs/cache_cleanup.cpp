#include "native_prefs/cache_cleanup.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/os/fs.hpp"

namespace orvo::native_prefs {
namespace {

namespace os = platform::os;

// The webview's own profile caches, cleared per profile.
constexpr std::array<std::string_view, 3> kProfileCaches = {"Cache", "Code Cache", "GPUCache"};

bool kept_in_cache_folder(std::string_view name) {
  return name == "logs" || name == "EBWebView";
}

bool is_link(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

}  // namespace

std::uint64_t dir_size(const std::filesystem::path& path) {
  auto listing = os::list_dir(path);
  if (!listing) return 0;
  std::uint64_t size = 0;
  for (const auto& entry : listing->entries) {
    switch (entry.type) {
      case os::EntryType::Directory:
        size += dir_size(entry.path);
        break;
      case os::EntryType::Symlink:
        break;  // never followed: what it points to is not ours to count
      case os::EntryType::File:
      case os::EntryType::Other:
        size += entry.length;
        break;
    }
  }
  return size;
}

std::uint64_t remove_dir_measured(const std::filesystem::path& path) {
  // Removing a link to a folder frees only the link: the folder it points to
  // stays, so its bytes must not count as freed.
  const std::uint64_t before = is_link(path) ? 0 : dir_size(path);
  if (os::remove_dir_all(path)) return before;
  // Something stayed (a file held open, a protected folder): count what went.
  const std::uint64_t after = dir_size(path);
  return after < before ? before - after : 0;
}

std::uint64_t purge_app_caches(const platform::App& app) {
  std::uint64_t freed = 0;
  if (auto cache = app.path().app_cache_dir()) {
    if (auto listing = os::list_dir(cache.value())) {
      for (const auto& entry : listing->entries) {
        // The type is not examined: a file or a link to one fails the removal
        // and stays; a link to a folder goes as a link.
        if (!kept_in_cache_folder(entry.name)) freed += remove_dir_measured(entry.path);
      }
    }
  }
  auto local = app.path().app_local_data_dir();
  if (!local) return freed;
  if (auto profiles = os::list_dir(local.value() / "EBWebView")) {
    for (const auto& profile : profiles->entries) {
      for (auto name : kProfileCaches) freed += remove_dir_measured(profile.path / name);
    }
  }
  return freed;
}

std::function<std::uint64_t()> purge_app_caches_task(platform::App app) {
  auto held = std::make_shared<std::optional<platform::App>>(std::move(app));
  return [held] {
    const std::uint64_t freed = purge_app_caches(**held);
    held->reset();
    return freed;
  };
}

}  // namespace orvo::native_prefs
