#include "platform/components/updater/manifest.hpp"

#include <limits>

#include "platform/components/updater/minisign.hpp"
#include "platform/json.hpp"
#include "platform/url/url.hpp"

namespace orvo::platform::components::updater {
namespace {

constexpr const char* kInvalid = "invalid release manifest: ";

Err invalid(const std::string& detail) {
  return Err{kInvalid + detail};
}

Result<std::string> string_member(const Json& object, const char* key, const std::string& where) {
  const auto found = object.find(key);
  if (found == object.end()) return invalid(where + "`" + key + "` is missing");
  if (!found->is_string()) {
    return invalid(where + "`" + key + "` is not a string but " + describe_json_value(*found));
  }
  return found->get<std::string>();
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string build_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
#error "no release target is named for this processor"
#endif
}

bool is_rfc3339_date_time(std::string_view t) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) ||
      t[7] != '-' || !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') ||
      !digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
      !digits(t, 17, 2, second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (t[at] == '.') {
    const std::size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at >= t.size()) return false;
  if (t[at] == 'Z' || t[at] == 'z') return at + 1 == t.size();
  if (t[at] != '+' && t[at] != '-') return false;
  int offset_hour = 0, offset_minute = 0;
  return at + 6 == t.size() && digits(t, at + 1, 2, offset_hour) && t[at + 3] == ':' &&
         digits(t, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

Result<Release> read_manifest(std::string_view bytes, std::string_view target) {
  if (bytes.size() > kManifestMaxBytes) {
    return invalid("larger than " + std::to_string(kManifestMaxBytes) + " bytes");
  }
  auto parsed = parse_json_document(bytes);
  if (!parsed) return invalid(parsed.error());
  const Json& root = *parsed;
  if (!root.is_object()) return invalid("not a JSON object");

  Release release;
  auto version = string_member(root, "version", "");
  if (!version) return Err{version.error()};
  auto semver = parse_version(*version);
  if (!semver) return invalid("`version` " + *version + ": " + semver.error());
  release.version = *version;
  release.parsed = std::move(semver.value());

  if (const auto notes = root.find("notes"); notes != root.end() && !notes->is_null()) {
    if (!notes->is_string()) return invalid("`notes` is not a string");
    release.notes = notes->get<std::string>();
  }
  auto pub_date = string_member(root, "pub_date", "");
  if (!pub_date) return Err{pub_date.error()};
  if (!is_rfc3339_date_time(*pub_date)) {
    return invalid("`pub_date` " + *pub_date + " is not an RFC 3339 date-time");
  }
  release.pub_date = *pub_date;

  const auto platforms = root.find("platforms");
  if (platforms == root.end() || !platforms->is_object()) {
    return invalid("`platforms` is missing or not an object");
  }
  const auto entry = platforms->find(std::string(target));
  if (entry == platforms->end()) {
    return Err{"the release manifest has no package for " + std::string(target)};
  }
  if (!entry->is_object())
    return invalid("the entry of " + std::string(target) + " is not an object");
  const std::string where = "`platforms." + std::string(target) + "`: ";

  auto url_text = string_member(*entry, "url", where);
  if (!url_text) return Err{url_text.error()};
  auto url = url::parse(*url_text);
  if (!url) return invalid(where + "`url` does not parse: " + url.error());
  if (url->scheme() != "https" || url->hostname().empty()) {
    return invalid(where + "`url` " + *url_text + " is not an https URL");
  }
  release.url = url->href();

  auto signature = string_member(*entry, "signature", where);
  if (!signature) return Err{signature.error()};
  auto decoded = decode_base64(*signature);
  if (!decoded) return invalid(where + "`signature` is not base64");
  release.signature = std::move(decoded.value());

  const auto length = entry->find("length");
  if (length == entry->end()) return invalid(where + "`length` is missing");
  if (!length->is_number_unsigned() || length->get<std::uint64_t>() == 0 ||
      length->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return invalid(where + "`length` is not a positive integer");
  }
  release.length = length->get<std::uint64_t>();
  return release;
}

bool is_update(const Release& release, const Version& current) {
  return compare_versions(release.parsed, current) > 0;
}

std::string trusted_comment_for(std::string_view version, std::string_view target) {
  return "version:" + std::string(version) + " target:" + std::string(target);
}

}  // namespace orvo::platform::components::updater
