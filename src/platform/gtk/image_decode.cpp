#include "platform/gtk/image_decode.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "platform/image.hpp"

namespace orvo::platform::gtk {
namespace {

struct LoaderUnref {
  void operator()(GdkPixbufLoader* loader) const { g_object_unref(loader); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string message_of(const GError* error) {
  return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                       : std::string("the image cannot be read");
}

// What the loader's header said, when it was over the budget.
struct SizeCheck {
  std::optional<std::string> refused;
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  auto fits = check_image_size(width < 0 ? 0 : static_cast<std::uint64_t>(width),
                               height < 0 ? 0 : static_cast<std::uint64_t>(height));
  if (fits) return;
  check->refused = fits.error();
  // A size of zero tells the format's module to stop before it allocates
  // the pixels.
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

Result<Image> image_from_pixbuf(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return Err{"unsupported image format"};
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (channels != 3 && channels != 4) return Err{"unsupported image format"};
  // Modules that never announce their size are held to the budget here.
  if (auto fits =
          check_image_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
      !fits) {
    return Err{fits.error()};
  }
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  Image image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
      image.rgba.insert(image.rgba.end(), pixel, pixel + 3);
      image.rgba.push_back(channels == 4 ? pixel[3] : 255);
    }
  }
  return image;
}

// The formats read besides PNG, by their signature: gdk-pixbuf's other
// modules size their buffers by header fields before any size is checked
// (a BMP header can ask for gigabytes), so only these are handed on.
const char* pixbuf_format(std::span<const std::uint8_t> bytes) {
  const auto starts = [bytes](std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
  };
  if (starts({0xff, 0xd8, 0xff})) return "jpeg";
  if (starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'})) {
    return "gif";
  }
  return nullptr;
}

}  // namespace

Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
  if (auto size = check_image_bytes(bytes.size()); !size) return Err{size.error()};
  if (is_png(bytes)) return decode_png(bytes);
  const char* format = pixbuf_format(bytes);
  if (format == nullptr) return Err{"the image is not a PNG, JPEG or GIF image"};

  SizeCheck check;  // outlives the loader that reports to it
  GError* raw = nullptr;
  std::unique_ptr<GdkPixbufLoader, LoaderUnref> loader(
      gdk_pixbuf_loader_new_with_type(format, &raw));
  if (!loader) {
    ErrorPtr error(raw);
    return Err{"the image cannot be read: " + message_of(error.get())};
  }
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw);
  ErrorPtr write_error(raw);
  raw = nullptr;
  // Closed in any case: a loader must not be released while still open.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw);
  ErrorPtr close_error(raw);
  if (check.refused) return Err{*check.refused};
  if (!written) return Err{"the image cannot be read: " + message_of(write_error.get())};
  if (!closed) return Err{"the image cannot be read: " + message_of(close_error.get())};
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) return Err{"the bytes hold no image"};
  return image_from_pixbuf(pixbuf);
}

}  // namespace orvo::platform::gtk
