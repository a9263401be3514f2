#pragma once
// Decoding images that pages hand in, within a budget that is checked
// before any pixel is decoded: an encoded image can claim dimensions far
// beyond its own size. Only PNG is read: its header gives the size before
// any pixel, and its chunk list tells a whole image from a cut one. (The
// toolkit's other decoders size buffers from header fields before any check,
// keep every frame of an animation, or take seconds over a few hundred
// bytes of JPEG, and take a cut JPEG as whole.)

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/result.hpp"
#include "platform/types.hpp"

namespace orvo::platform {

// The most encoded bytes read for one image (32 MiB).
inline constexpr std::size_t kMaxImageBytes = std::size_t{32} << 20;
// The most pixels decoded for one image (4096 x 4096, 64 MiB of RGBA).
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{4096} * 4096;
// The longest side of an image decoded (pixels).
inline constexpr std::uint64_t kMaxImageSide = 32768;

// Err for more encoded bytes than kMaxImageBytes, or for an empty input.
Result<void> check_image_bytes(std::size_t size);
// Err for an image with no pixels or above the pixel budget.
Result<void> check_image_size(std::uint64_t width, std::uint64_t height);

// True when the bytes start with the PNG signature.
bool is_png(std::span<const std::uint8_t> bytes);

// Decodes a PNG into RGBA pixels. The dimensions are checked against the
// budget before decoding, and the image must be whole: every chunk up to
// and including the end chunk present, every checksum right.
Result<Image> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace orvo::platform
