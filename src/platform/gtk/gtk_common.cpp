/*
 * Turns the program's own tightly packed RGBA image into a pixbuf that owns its pixels, refusing
 * sizes that do not match the data before any memory is copied.
 */
#include "platform/gtk/gtk_common.hpp"

#include <cstring>

namespace orvo::platform::gtk {

GdkPixbuf* pixbuf_from_image(const Image& image) {
  // Widened before multiplying, so a large width cannot wrap in 32 bits. A 2x3 image has a stride
  // of 8 and must hold exactly 24 bytes.
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != stride * image.height) {
    return nullptr;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                     static_cast<int>(image.height));
  if (pixbuf == nullptr) return nullptr;
  const int row_stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    // Goes row by row because the pixbuf's row stride may be larger than the packed source's.
    std::memcpy(pixels + static_cast<std::size_t>(row) * row_stride,
                image.rgba.data() + row * stride, stride);
  }
  return pixbuf;
}

}  // namespace orvo::platform::gtk
