// Any answer an update server could send: the release manifest and the
// signature and key texts inside it are read into a value or an error,
// never a crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/components/updater/manifest.hpp"
#include "platform/components/updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace upd = orvo::platform::components::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto release = upd::read_manifest(text, "linux-x86_64");
  if (release) (void)upd::parse_signature(release->signature);
  (void)upd::parse_signature(text);
  (void)upd::parse_public_key(text);
  (void)upd::parse_version(text);
  (void)upd::is_rfc3339_date_time(text);
  return 0;
}
