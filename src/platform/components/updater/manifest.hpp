#pragma once
// The release manifest (latest.json) and the choice whether it is an update.
//
// {"version":"0.5.0","notes":"...","pub_date":"2026-12-20T10:00:00Z",
//  "platforms":{"linux-x86_64":{"url":"https://...tar.gz",
//    "signature":"<the .minisig file, base64>","length":98765432}}}

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/components/updater/semver.hpp"
#include "platform/result.hpp"

namespace orvo::platform::components::updater {

// The largest manifest that is read; a longer answer is refused.
inline constexpr std::size_t kManifestMaxBytes = 64 * 1024;

// The platform name of this build in manifests: "<os>-<cpu>".
std::string build_target();

struct Release {
  std::string version;  // as written in the manifest
  Version parsed;
  std::string notes;
  std::string pub_date;   // RFC 3339, as written
  std::string url;        // https only
  std::string signature;  // the decoded .minisig text
  std::uint64_t length = 0;
};

// Reads the manifest strictly (UTF-8 JSON, at most kManifestMaxBytes, unknown
// members ignored) and takes the entry of the target. Err: "invalid release
// manifest: <what>", or "the release manifest has no package for <target>".
Result<Release> read_manifest(std::string_view bytes, std::string_view target);

// The release is an update only when it is strictly newer than current.
bool is_update(const Release& release, const Version& current);

// RFC 3339 date-time ("2026-12-20T10:00:00Z", "...10:00:00.5+01:00").
bool is_rfc3339_date_time(std::string_view text);

// The trusted comment a release of that version and target is signed with.
std::string trusted_comment_for(std::string_view version, std::string_view target);

}  // namespace orvo::platform::components::updater
