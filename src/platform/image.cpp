#include "platform/image.hpp"

#include <array>
#include <cstring>
#include <string>

#include "platform/png_decoder.hpp"

namespace orvo::platform {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Length, type and checksum around each chunk's data.
constexpr std::size_t kChunkFrame = 12;
constexpr std::uint32_t kMaxChunkLength = 0x7fffffff;

// The PNG checksum (CRC-32 of ISO 3309) over a chunk's type and data.
std::uint32_t chunk_crc(const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t value = n;
      for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0xedb88320u & (0u - (value & 1u)));
      entries[n] = value;
    }
    return entries;
  }();
  std::uint32_t value = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) value = table[(value ^ data[i]) & 0xff] ^ (value >> 8);
  return ~value;
}

std::uint32_t big_endian(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         std::uint32_t{at[3]};
}

struct PngLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Walks the chunk list without decoding anything: the header's dimensions,
// and whether every chunk through the end chunk is there with its checksum
// right (decoders differ in which chunks' checksums they hold to).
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
    if (chunk_crc(type, 4 + std::size_t{length}) != big_endian(type + 4 + length)) {
      return Err{"the image is damaged: a chunk's checksum is wrong"};
    }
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
  return decode_checked_png(bytes, layout->width, layout->height);
}

}  // namespace orvo::platform
