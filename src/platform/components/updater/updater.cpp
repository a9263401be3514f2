#include "platform/components/updater/updater.hpp"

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

std::filesystem::path Updater::package_path(PendingUpdate& update) const {
  if (update.number_ == 0) update.number_ = ++downloads_;
  // The version passed SemVer's character set: safe in a file name. The
  // number keeps two pending updates of one release apart.
  return config_.download_dir / ("orvo-" + update.release_.version + "-" + config_.target + "." +
                                 std::to_string(update.number_) + ".tar.gz");
}

void Updater::log(const std::string& line) const {
  if (config_.log) config_.log(without_url_queries(line));
}

Result<std::optional<Release>> Updater::check() const {
  auto checked = [this]() -> Result<std::optional<Release>> {
    if (auto ok = installable(); !ok) return Err{ok.error()};
    auto current = parse_version(config_.current_version);
    if (!current) return Err{"the running version " + config_.current_version + " is not SemVer"};
    auto body = fetch_bounded(config_.endpoint, kManifestMaxBytes, config_.manifest_transport);
    if (!body) return Err{body.error()};
    auto release = read_manifest(*body, config_.target);
    if (!release) return Err{release.error()};
    if (!is_update(*release, *current)) return std::optional<Release>{};
    return std::optional<Release>(std::move(release.value()));
  }();
  if (!checked) {
    log("update check failed: " + checked.error());
  } else if (!checked->has_value()) {
    log("update check: up to date at v" + config_.current_version);
  } else {
    log("update check: v" + (*checked)->version + " offered (running v" + config_.current_version +
        ")");
  }
  return checked;
}

Result<void> Updater::download(PendingUpdate& update, const DownloadEvents& events) const {
  std::unique_lock lock(update.mutex_, std::try_to_lock);
  if (!lock) {
    const std::string busy = "this update is already being downloaded or installed";
    log("update download failed: " + busy);
    return Err{busy};
  }
  return download_locked(update, events);
}

Result<void> Updater::download_locked(PendingUpdate& update, const DownloadEvents& events) const {
  auto got = [&]() -> Result<void> {
    if (auto ok = installable(); !ok) return Err{ok.error()};
    if (!key_) return Err{"signature verification failed: " + key_.error()};
    if (!config_.download_dir.is_absolute()) {
      return Err{"cannot download the update: the cache folder is not known"};
    }
    if (auto made = os::create_dir_all(config_.download_dir); !made) {
      return Err{"cannot download the update: cannot create " + config_.download_dir.string() +
                 ": " + made.error()};
    }
    const Release& release = update.release_;
    const std::filesystem::path kept = package_path(update);
    const std::filesystem::path part = kept.string() + ".part";
    if (update.package_) (void)os::remove_file(*update.package_);
    update.package_.reset();
    if (auto fetched =
            download_to_file(release.url, release.length, part, config_.package_transport, events);
        !fetched) {
      return fetched;
    }
    auto verified = verify_file(*key_, release.signature, part,
                                trusted_comment_for(release.version, config_.target));
    if (!verified) {
      (void)os::remove_file(part);
      return verified;
    }
    if (auto renamed = os::rename_replace(part, kept); !renamed) {
      (void)os::remove_file(part);
      return Err{"cannot download the update: cannot keep " + kept.string() + ": " +
                 renamed.error()};
    }
    update.package_ = kept;
    return {};
  }();
  if (!got) {
    log("update download failed: " + got.error());
  } else {
    log("update download finished: v" + update.release_.version + ", " +
        std::to_string(update.release_.length) + " bytes, signature verified");
  }
  return got;
}

bool Updater::claim_install_folder() const {
  bool free = false;
  return installing_.compare_exchange_strong(free, true);
}

Result<void> Updater::refused_install(const std::string& error) const {
  log("update install failed: " + error);
  return Err{error};
}

Result<void> Updater::install(PendingUpdate& update) const {
  if (!claim_install_folder()) return refused_install("an update is already being installed");
  std::unique_lock lock(update.mutex_, std::try_to_lock);
  if (!lock) {
    installing_ = false;
    return refused_install("this update is already being downloaded or installed");
  }
  return install_claimed(update);
}

Result<void> Updater::download_and_install(PendingUpdate& update, const DownloadEvents& events,
                                           const std::function<void()>& downloaded) const {
  if (!claim_install_folder()) return refused_install("an update is already being installed");
  std::unique_lock lock(update.mutex_, std::try_to_lock);
  if (!lock) {
    installing_ = false;
    return refused_install("this update is already being downloaded or installed");
  }
  if (auto got = download_locked(update, events); !got) {
    installing_ = false;
    return got;
  }
  if (downloaded) downloaded();
  return install_claimed(update);
}

Result<void> Updater::install_claimed(PendingUpdate& update) const {
  auto installed = [&]() -> Result<void> {
    if (!update.package_ || !os::is_regular_file(*update.package_)) {
      return Err{"the update has not been downloaded"};
    }
    if (auto ok = installable(); !ok) return Err{ok.error()};
    return install_bundle(config_.layout, *update.package_, update.release_.version);
  }();
  // Installed or refused, the package has had its one use.
  if (update.package_) (void)os::remove_file(*update.package_);
  update.package_.reset();
  if (!installed) {
    installing_ = false;
    log("update install failed: " + installed.error());
    return installed;
  }
  log("update installed: v" + config_.current_version + " → v" + update.release_.version +
      ", restarting");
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
        (void)os::remove_file(entry.path);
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

std::string without_url_queries(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t scheme = text.find("://", at);
    if (scheme == std::string_view::npos) break;
    // A URL runs to the first space, quote or closing parenthesis.
    std::size_t end = text.find_first_of(" \t\n\"')", scheme);
    if (end == std::string_view::npos) end = text.size();
    const std::size_t cut = text.find_first_of("?#", scheme);
    if (cut != std::string_view::npos && cut < end) {
      cleaned.append(text.substr(at, cut - at));
    } else {
      cleaned.append(text.substr(at, end - at));
    }
    at = end;
  }
  cleaned.append(text.substr(at));
  return cleaned;
}

}  // namespace orvo::platform::components::updater
