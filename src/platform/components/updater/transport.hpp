#pragma once
// HTTPS transfers of the updater (libcurl): https only, redirects included;
// trust only from the given CA file; no proxy or other setting is taken from
// the environment; bounded in size, time and minimum rate.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/result.hpp"

namespace orvo::platform::components::updater {

// The system's trust store (Debian's ca-certificates bundle).
inline constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";

struct TransportOptions {
  // PEM file of the only trusted certificate authorities.
  std::string ca_file = kSystemCaFile;
  // Time allowed to connect, including TLS.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(20)};
  // Deadline of the whole transfer.
  std::chrono::milliseconds total_timeout{std::chrono::minutes(60)};
  // A transfer slower than low_speed_bytes per second for low_speed_time stops.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{30};
};

// The body of an https GET, at most max_bytes long, following redirects
// only within the URL's scheme, host and port. Err: "cannot fetch the
// release manifest: <what>", or "the release manifest was redirected away
// from <host>" (the host as the URL names it, with its port if it names one).
Result<std::string> fetch_bounded(const std::string& url, std::size_t max_bytes,
                                  const TransportOptions& options);

struct DownloadEvents {
  // Once, before the first byte is written: the length that is expected.
  std::function<void(std::uint64_t length)> started;
  // After each chunk written: its size and the running total.
  std::function<void(std::uint64_t chunk, std::uint64_t downloaded)> chunk;
};

// Streams the https body into the file (created or truncated, mode 0600),
// which must end up exactly `length` bytes long. The file is removed on any
// failure. Err: "cannot download the update: <what>".
Result<void> download_to_file(const std::string& url, std::uint64_t length,
                              const std::filesystem::path& file, const TransportOptions& options,
                              const DownloadEvents& events);

}  // namespace orvo::platform::components::updater
