#include "platform/image.hpp"

#include <png.h>

#include <array>
#include <cstring>
#include <string>

namespace orvo::platform {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Length, type and checksum around each chunk's data.
constexpr std::size_t kChunkFrame = 12;
constexpr std::uint32_t kMaxChunkLength = 0x7fffffff;

std::uint32_t big_endian(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         std::uint32_t{at[3]};
}

struct PngLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Walks the chunk list without decoding anything: the header's dimensions,
// and whether every chunk through the end chunk is there.
Result<PngLayout> read_png_layout(std::span<const std::uint8_t> bytes) {
  const Err incomplete{"the image is incomplete: its data ends before the end of the PNG"};
  std::size_t at = kPngSignature.size();
  PngLayout layout;
  bool header = false;
  for (;;) {
    if (bytes.size() - at < kChunkFrame) return incomplete;
    const std::uint32_t length = big_endian(bytes.data() + at);
    if (length > kMaxChunkLength) return Err{"the image is damaged: a chunk is too long"};
    const std::uint8_t* type = bytes.data() + at + 4;
    if (bytes.size() - at - kChunkFrame < length) return incomplete;
    if (!header) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length < 8) {
        return Err{"the image is damaged: it does not start with its header"};
      }
      layout.width = big_endian(type + 4);
      layout.height = big_endian(type + 8);
      header = true;
    }
    at += kChunkFrame + length;
    if (std::memcmp(type, "IEND", 4) == 0) return layout;
  }
}

}  // namespace

Result<void> check_image_bytes(std::size_t size) {
  if (size == 0) return Err{"the image is empty: no bytes were given"};
  if (size > kMaxImageBytes) {
    return Err{"the image is too large: " + std::to_string(size) + " bytes, at most " +
               std::to_string(kMaxImageBytes) + " bytes are read"};
  }
  return success();
}

Result<void> check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return Err{"the image has no pixels"};
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return Err{"the image is too large: " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels, at most " + std::to_string(kMaxImagePixels) + " pixels and " +
               std::to_string(kMaxImageSide) + " on a side are decoded"};
  }
  return success();
}

bool is_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kPngSignature.size() &&
         std::memcmp(bytes.data(), kPngSignature.data(), kPngSignature.size()) == 0;
}

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
  if (auto size = check_image_bytes(bytes.size()); !size) return Err{size.error()};
  if (!is_png(bytes)) return Err{"the image is not a PNG: only PNG images are read"};
  auto layout = read_png_layout(bytes);
  if (!layout) return Err{layout.error()};
  if (auto fits = check_image_size(layout->width, layout->height); !fits) return Err{fits.error()};

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  const auto damaged = [&image] {
    std::string text = "the image is damaged: " + std::string(image.message);
    png_image_free(&image);
    return Err{text};
  };
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return damaged();
  // The header read by libpng is the one checked above; checked again all
  // the same, as it is what the buffer below is sized by.
  if (auto fits = check_image_size(image.width, image.height); !fits) {
    png_image_free(&image);
    return Err{fits.error()};
  }
  image.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) return damaged();
  return out;
}

}  // namespace orvo::platform
