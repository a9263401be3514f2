// The image budget and the strict PNG decoder: a header's claim is checked
// before any pixel is decoded, and a cut or damaged image is an error.
#include "platform/image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a real 32x32 PNG as the base for the altered images below. ORVO_SOURCE_DIR has to expand
// to a string literal, because the path is formed by joining adjacent literals.
Bytes icon() {
  std::ifstream file(ORVO_SOURCE_DIR "/resources/icons/32x32.png", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// The CRC-32 that PNG chunks use, worked out bit by bit: it starts with all ones, takes the low
// bit first and is inverted at the end.
std::uint32_t crc(const std::uint8_t* data, std::size_t size) {
  std::uint32_t value = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    value ^= data[i];
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is mixed in only when the bit shifted out was 1.
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0xedb88320u & (0u - (value & 1u)));
  }
  return ~value;
}

// Writes the highest byte first, as PNG stores numbers: 4096 becomes 00 00 10 00. The four bytes
// from the given offset must already exist.
void put_big_endian(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The icon with other dimensions in its header and the header's checksum
// fixed: what a decompression bomb looks like.
Bytes with_size(std::uint32_t width, std::uint32_t height) {
  Bytes bytes = icon();
  put_big_endian(bytes, 16, width);
  put_big_endian(bytes, 20, height);
  // The header chunk's type starts at byte 12, after the 8-byte signature and the 4-byte length.
  // The checksum covers the type and the 13 data bytes, 17 in all, and is stored behind them at
  // 29.
  put_big_endian(bytes, 29, crc(bytes.data() + 12, 17));
  return bytes;
}

TEST(DecodePng, DecodesAWholeImage) {
  const Bytes bytes = icon();
  ASSERT_TRUE(is_png(bytes));
  auto image = decode_png(bytes);
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, 32u);
  EXPECT_EQ(image->height, 32u);
  EXPECT_EQ(image->rgba.size(), 32u * 32u * 4u);
}

TEST(DecodePng, RefusesHeadersAboveTheBudgetBeforeDecoding) {
  // Each limit is tested on its own: 4097x4096 is 4096 pixels over the budget with both sides
  // allowed, while 32769x1 has few pixels but one side too long.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {65535, 65535}, {20000, 20000}, {4097, 4096}, {32769, 1}, {0x7fffffff, 1}};
  for (const auto& [width, height] : cases) {
    auto image = decode_png(with_size(width, height));
    ASSERT_FALSE(image.ok()) << width << "x" << height;
    EXPECT_EQ(image.error(),
              "the image is too large: " + std::to_string(width) + "x" + std::to_string(height) +
                  " pixels, at most 16777216 pixels and 32768 on a side are decoded");
  }
  auto none = decode_png(with_size(0, 32));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "the image has no pixels");
  // Within the budget the header is taken; the pixel data then does not match.
  auto lying = decode_png(with_size(4096, 4096));
  ASSERT_FALSE(lying.ok());
  EXPECT_TRUE(lying.error().starts_with("the image is damaged: ")) << lying.error();
}

TEST(DecodePng, ACutImageIsIncomplete) {
  const Bytes bytes = icon();
  // The cuts fall inside the header at 9 and 20, exactly between the header chunk and the next one
  // at 33, and further on after that. A cut on a chunk border must be noticed too.
  for (std::size_t cut : {9u, 20u, 33u, 60u, 120u, 200u, 257u, 268u}) {
    auto image = decode_png(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    ASSERT_FALSE(image.ok()) << cut;
    EXPECT_EQ(image.error(), "the image is incomplete: its data ends before the end of the PNG")
        << cut;
  }
}

TEST(DecodePng, DamagedOrForeignBytesAreErrors) {
  Bytes damaged = icon();
  damaged[60] ^= 0xff;  // inside the pixel data: its checksum no longer holds
  auto image = decode_png(damaged);
  ASSERT_FALSE(image.ok());
  EXPECT_TRUE(image.error().starts_with("the image is damaged: ")) << image.error();

  auto empty = decode_png(Bytes{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "the image is empty: no bytes were given");
  // These six bytes are fewer than a PNG signature, yet the answer is "not a PNG" rather than
  // "incomplete", because they do not begin like one.
  auto foreign = decode_png(Bytes{'G', 'I', 'F', '8', '9', 'a'});
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "the image is not a PNG: only PNG images are read");
}

TEST(ImageBudget, BytesAndPixels) {
  EXPECT_TRUE(check_image_bytes(kMaxImageBytes).ok());
  auto bytes = check_image_bytes(kMaxImageBytes + 1);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(),
            "the image is too large: 33554433 bytes, at most 33554432 bytes are read");
  EXPECT_TRUE(check_image_size(4096, 4096).ok());
  EXPECT_TRUE(check_image_size(32768, 512).ok());
  // 32768x512 is exactly 16777216 pixels and passes; one more row goes over the budget although
  // both sides are within their limit.
  EXPECT_FALSE(check_image_size(32768, 513).ok());
}

}  // namespace
}  // namespace orvo::platform
