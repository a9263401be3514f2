#pragma once
// Decoding the encoded images that pages hand in: PNG through the strict
// decoder, JPEG and GIF through gdk-pixbuf. Any thread; needs no display.

#include <cstdint>
#include <span>

#include "platform/result.hpp"
#include "platform/types.hpp"

namespace orvo::platform::gtk {

// RGBA pixels of the image, within the image budget (platform/image.hpp):
// too many bytes, or a header that claims too many pixels, is refused
// before any pixel is decoded; a cut or damaged image is an error.
Result<Image> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace orvo::platform::gtk
