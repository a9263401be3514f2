#pragma once
// The self-update component without any toolkit: checking the release
// manifest, downloading and verifying the package, installing it in place.
// The backend holds the pending updates for the page, runs these calls off
// the main thread and restarts the program after an install.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/components/updater/install.hpp"
#include "platform/components/updater/manifest.hpp"
#include "platform/components/updater/minisign.hpp"
#include "platform/components/updater/transport.hpp"
#include "platform/result.hpp"

namespace orvo::platform::components::updater {

struct UpdaterConfig {
  std::string endpoint;         // https URL of latest.json
  std::string pubkey;           // base64 text of the minisign public-key file
  std::string current_version;  // the running program's version
  std::string target = build_target();
  std::filesystem::path download_dir;  // where packages are downloaded to
  InstallLayout layout;                // recorded when the program started
  InstallPolicy policy;
  TransportOptions manifest_transport = short_transfer();
  TransportOptions package_transport;
  // Receives one line for the log per outcome of check, download and install
  // (called on the thread that ran it); none when empty.
  std::function<void(const std::string&)> log;

  static TransportOptions short_transfer() {
    TransportOptions options;
    options.total_timeout = std::chrono::seconds(30);
    return options;
  }
};

// One release that check() found, as the page refers to it.
class PendingUpdate {
 public:
  explicit PendingUpdate(Release release) : release_(std::move(release)) {}
  const Release& release() const { return release_; }

 private:
  friend class Updater;
  Release release_;
  std::mutex mutex_;                              // held while a download or install of it runs
  std::optional<std::filesystem::path> package_;  // verified, once downloaded
  std::uint64_t number_ = 0;                      // its own file name in the cache, once given
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  const UpdaterConfig& config() const { return config_; }

  // Err when this folder cannot be updated in place (before anything is
  // fetched), when the manifest cannot be fetched or read; nullopt when the
  // release is not strictly newer than the running version.
  Result<std::optional<Release>> check() const;

  // Downloads the package to "<name>.part" in the download folder, bounded
  // by the manifest's length, verifies it with the key and keeps it under
  // its name, which no other pending update shares. Every failure removes
  // the partial file.
  Result<void> download(PendingUpdate& update, const DownloadEvents& events) const;

  // Installs the downloaded package (Err when it was not downloaded). One
  // install at a time for the install folder: from its first step until
  // the program restarts (a success keeps the folder taken), any other
  // install answers "an update is already being installed" at once and
  // touches nothing. The package is removed once its install succeeded or
  // failed.
  Result<void> install(PendingUpdate& update) const;

  // download then install, holding the install folder from the start;
  // `downloaded` runs between the two.
  Result<void> download_and_install(PendingUpdate& update, const DownloadEvents& events,
                                    const std::function<void()>& downloaded) const;

  // Removes what an interrupted download or install left, once: at start,
  // and before the first command (which waits for it).
  void clean_leftovers() const;

 private:
  Result<void> installable() const;
  void remove_leftovers() const;
  std::filesystem::path package_path(PendingUpdate& update) const;
  Result<void> download_locked(PendingUpdate& update, const DownloadEvents& events) const;
  Result<void> install_claimed(PendingUpdate& update) const;
  bool claim_install_folder() const;
  Result<void> refused_install(const std::string& error) const;
  void log(const std::string& line) const;

  UpdaterConfig config_;
  Result<PublicKey> key_;
  mutable std::once_flag cleaned_;
  // Taken by the first step of an install; given back only by a failed one,
  // since a success is followed by the restart.
  mutable std::atomic<bool> installing_{false};
  mutable std::atomic<std::uint64_t> downloads_{0};  // numbers the packages' file names
};

// The text with the query and fragment of every URL in it cut off, for the
// log: a query may carry a token.
std::string without_url_queries(std::string_view text);

// Progress events for the page at most once per interval (the first and the
// last chunk always report), each carrying the bytes since the one before.
// Not thread-safe: one per download.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressThrottle(std::uint64_t length,
                            std::chrono::milliseconds interval = std::chrono::milliseconds(50))
      : length_(length), interval_(interval) {}

  // The bytes to report for this chunk (the sum since the last report), or
  // nullopt to stay quiet.
  std::optional<std::uint64_t> add(std::uint64_t chunk, std::uint64_t downloaded,
                                   Clock::time_point now = Clock::now());

 private:
  std::uint64_t length_;
  std::chrono::milliseconds interval_;
  std::uint64_t pending_ = 0;
  std::optional<Clock::time_point> last_;
};

}  // namespace orvo::platform::components::updater
