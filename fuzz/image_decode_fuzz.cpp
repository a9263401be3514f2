// Any bytes a page could send to plugin:image|from_bytes: the decoder gives
// an image within the budget or a failure text, never a crash, and never
// more memory than the budget allows (the run's -rss_limit_mb and
// -malloc_limit_mb catch an image decoded past its header's check).

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace platform = orvo::platform;
  auto image = platform::decode_png(std::span(data, size));
  if (!image) {
    if (image.error().empty()) __builtin_trap();
    return 0;
  }
  const std::uint64_t pixels = std::uint64_t{image->width} * image->height;
  if (pixels == 0 || pixels > platform::kMaxImagePixels) __builtin_trap();
  if (image->rgba.size() != pixels * 4) __builtin_trap();
  return 0;
}
