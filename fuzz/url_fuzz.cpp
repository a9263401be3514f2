// Any bytes give a URL or an error; a URL's serialisation parses to itself, and
// relative parsing against it and matching the grant pattern never crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url/url.hpp"

namespace url = orvo::platform::url;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto grant = url::UrlPattern::parse("http://127.0.0.1:*/*");
  static const auto base = url::parse("http://user:pw@example.com:8080/a/b?c#d");
  if (!grant || !base) std::abort();

  auto parsed = url::parse(input);
  if (parsed) {
    auto again = url::parse(parsed->href());
    if (!again || again->href() != parsed->href()) std::abort();
    (void)parsed->origin();
    (void)grant->matches(*parsed);
    auto relative = url::parse("../x?y#z", &*parsed);
    if (relative) (void)relative->href();
  }
  auto resolved = url::parse(input, &*base);
  if (resolved) {
    auto again = url::parse(resolved->href());
    if (!again || again->href() != resolved->href()) std::abort();
  }
  auto pattern = url::UrlPattern::parse(input);
  if (pattern) (void)pattern->matches(*base);
  return 0;
}
