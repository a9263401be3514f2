#pragma once
// The platform's own PNG decoder behind decode_png (platform/image.hpp):
// libpng on Linux, the system's imaging component (WIC) on Windows.

#include <cstdint>
#include <span>

#include "platform/result.hpp"
#include "platform/types.hpp"

namespace orvo::platform {

// Decodes a PNG into straight (not premultiplied) 8-bit RGBA pixels, rows top
// to bottom. Called by decode_png only once its checks passed: the bytes are
// a whole PNG, every checksum holds, and the header's width x height (given)
// is within the budget. Err "the image is damaged: ..." for pixel data that
// does not decode to that size.
Result<Image> decode_checked_png(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                 std::uint32_t height);

}  // namespace orvo::platform
