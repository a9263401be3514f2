#include "shell/native_prefs/cache_cleanup.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/fs.hpp"

namespace orvo::native_prefs {
namespace {

namespace os = platform::os;

// The webview's own profile caches, cleared per profile.
constexpr std::array<std::string_view, 3> kProfileCaches = {"Cache", "Code Cache", "GPUCache"};

bool kept_in_cache_folder(std::string_view name) {
  return name == "logs" || name == "EBWebView";
}

// Removes every entry of the open folder whose name keep() refuses,
// counting the bytes that went.
template <class Keep>
std::uint64_t clear_folder_at(const os::Handle& dir, Keep keep) {
  std::uint64_t freed = 0;
  auto listing = os::list_dir_at(dir);
  if (!listing) return 0;
  for (const auto& entry : listing->entries) {
    // The type decides inside remove_tree_at: a file or a link to one stays;
    // a link to a folder goes as a link.
    if (!keep(entry.name)) freed += os::remove_tree_at(dir, entry.name).freed;
  }
  return freed;
}

// The webview data folder of the local data folder, and each of its
// profiles, opened without following links: a profile that is a link would
// lead the clean-up out of the data folder, so it is passed over.
template <class Visit>
void for_each_profile(const platform::App& app, Visit visit) {
  auto local = app.path().app_local_data_dir();
  if (!local) return;
  auto local_fd = os::open_dir(local.value());
  if (!local_fd) return;
  auto webview = os::open_subdir(local_fd.value(), "EBWebView");
  if (!webview) return;
  auto profiles = os::list_dir_at(webview.value());
  if (!profiles) return;
  for (const auto& entry : profiles->entries) {
    if (entry.type != os::EntryType::Directory) continue;
    auto profile = os::open_subdir(webview.value(), entry.name);
    if (profile) visit(profile.value());
  }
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
  auto parent = os::open_dir(path.has_parent_path() ? path.parent_path() : ".");
  if (!parent) return 0;
  return os::remove_tree_at(parent.value(), os::path_text(path.filename())).freed;
}

std::uint64_t purge_app_caches(const platform::App& app) {
  std::uint64_t freed = 0;
  if (auto cache = app.path().app_cache_dir()) {
    if (auto cache_fd = os::open_dir(cache.value())) {
      freed += clear_folder_at(cache_fd.value(), kept_in_cache_folder);
    }
  }
  for_each_profile(app, [&](const os::Handle& profile) {
    for (auto name : kProfileCaches) {
      freed += os::remove_tree_at(profile, std::string(name)).freed;
    }
  });
  return freed;
}

void purge_webview_http_caches(const platform::App& app) {
  for_each_profile(app,
                   [](const os::Handle& profile) { (void)os::remove_tree_at(profile, "Cache"); });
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
