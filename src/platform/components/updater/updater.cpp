#include "platform/components/updater/updater.hpp"

#include <unistd.h>

#include "platform/os/error.hpp"
#include "platform/os/fs.hpp"

namespace orvo::platform::components::updater {

Updater::Updater(UpdaterConfig config)
    : config_(std::move(config)), key_(parse_public_key(config_.pubkey)) {}

Result<void> Updater::installable() const {
  if (!config_.layout.dir.is_absolute()) {
    return Err{"cannot update orvo: the folder it runs from is not known"};
  }
  clean_leftovers();
  return check_installable(config_.layout, config_.policy);
}

std::filesystem::path Updater::package_path(const Release& release) const {
  // The version passed SemVer's character set: safe in a file name.
  return config_.download_dir / ("orvo-" + release.version + "-" + config_.target + ".tar.gz");
}

Result<std::optional<Release>> Updater::check() const {
  if (auto ok = installable(); !ok) return Err{ok.error()};
  auto current = parse_version(config_.current_version);
  if (!current) return Err{"the running version " + config_.current_version + " is not SemVer"};
  auto body = fetch_bounded(config_.endpoint, kManifestMaxBytes, config_.manifest_transport);
  if (!body) return Err{body.error()};
  auto release = read_manifest(*body, config_.target);
  if (!release) return Err{release.error()};
  if (!is_update(*release, *current)) return std::optional<Release>{};
  return std::optional<Release>(std::move(release.value()));
}

Result<void> Updater::download(PendingUpdate& update, const DownloadEvents& events) const {
  std::unique_lock lock(update.mutex_, std::try_to_lock);
  if (!lock) return Err{"this update is already being downloaded or installed"};
  if (auto ok = installable(); !ok) return Err{ok.error()};
  if (!key_) return Err{"signature verification failed: " + key_.error()};
  if (!config_.download_dir.is_absolute()) {
    return Err{"cannot download the update: the cache folder is not known"};
  }
  if (auto made = os::create_dir_all(config_.download_dir); !made) {
    return Err{"cannot download the update: cannot create " + config_.download_dir.string() + ": " +
               made.error()};
  }
  const Release& release = update.release_;
  const std::filesystem::path kept = package_path(release);
  const std::filesystem::path part = kept.string() + ".part";
  update.package_.reset();
  if (auto got =
          download_to_file(release.url, release.length, part, config_.package_transport, events);
      !got) {
    return got;
  }
  auto verified = verify_file(*key_, release.signature, part,
                              trusted_comment_for(release.version, config_.target));
  if (!verified) {
    ::unlink(part.c_str());
    return verified;
  }
  if (auto renamed = os::rename_replace(part, kept); !renamed) {
    ::unlink(part.c_str());
    return Err{"cannot download the update: cannot keep " + kept.string() + ": " + renamed.error()};
  }
  update.package_ = kept;
  return {};
}

Result<void> Updater::install(PendingUpdate& update) const {
  std::unique_lock lock(update.mutex_, std::try_to_lock);
  if (!lock) return Err{"this update is already being downloaded or installed"};
  if (auto ok = installable(); !ok) return Err{ok.error()};
  if (!update.package_ || !os::is_regular_file(*update.package_)) {
    return Err{"the update has not been downloaded"};
  }
  const Release& release = update.release_;
  if (auto installed = install_bundle(config_.layout, *update.package_, release.version);
      !installed) {
    return installed;
  }
  ::unlink(update.package_->c_str());
  update.package_.reset();
  return {};
}

void Updater::clean_leftovers() const {
  std::call_once(cleaned_, [this] { remove_leftovers(); });
}

void Updater::remove_leftovers() const {
  // Only folders named in full: a relative name would be taken in the
  // current folder.
  if (!config_.layout.dir.is_absolute()) return;
  if (auto listing = os::list_dir(config_.download_dir);
      listing && config_.download_dir.is_absolute()) {
    for (const os::DirEntry& entry : listing->entries) {
      if (entry.type == os::EntryType::File && entry.name.starts_with("orvo-")) {
        ::unlink(entry.path.c_str());
      }
    }
  }
  if (os::is_regular_file(config_.layout.dir / kVersionFile)) {
    updater::clean_leftovers(config_.layout);
  }
}

std::optional<std::uint64_t> ProgressThrottle::add(std::uint64_t chunk, std::uint64_t downloaded,
                                                   Clock::time_point now) {
  pending_ += chunk;
  const bool last = downloaded >= length_;
  const bool due = !last_ || now - *last_ >= interval_;
  if (!last && !due) return std::nullopt;
  last_ = now;
  const std::uint64_t reported = pending_;
  pending_ = 0;
  return reported;
}

}  // namespace orvo::platform::components::updater
