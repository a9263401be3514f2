// PNG decoding through libpng's simplified interface (the Linux build).

#include <png.h>

#include <cstring>
#include <string>

#include "platform/png_decoder.hpp"

namespace orvo::platform {

Result<Image> decode_checked_png(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                 std::uint32_t height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  const auto damaged = [&image] {
    std::string text = "the image is damaged: " + std::string(image.message);
    png_image_free(&image);
    return Err{text};
  };
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return damaged();
  // The header read by libpng is the one checked before; compared all the
  // same, as it is what the buffer below is sized by.
  if (image.width != width || image.height != height) {
    png_image_free(&image);
    return Err{"the image is damaged: its header reads otherwise on a second look"};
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
