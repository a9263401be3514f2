// The `image` component: RGBA images that a page makes from pixels, from
// encoded bytes or from a file, kept by resource id.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_components.hpp"
#include "platform/gtk/gtk_resources.hpp"
#include "platform/types.hpp"

namespace orvo::platform::gtk {
namespace {

struct ImageResource : Resource {
  Image image;
};

Result<std::vector<std::uint8_t>> bytes_arg(const CommandCall& call, std::string_view key) {
  if (const auto* raw = std::get_if<RawBytes>(&call.payload)) return *raw;
  auto member = arg_member(call, key);
  if (!member) return Err{member.error()};
  if (*member == nullptr || !(*member)->is_array()) {
    return Err{invalid_args_text(key, call.name, "expected a list of bytes")};
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve((*member)->size());
  for (const Json& byte : **member) {
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
      return Err{invalid_args_text(key, call.name, "expected a list of bytes")};
    }
    bytes.push_back(byte.get<std::uint8_t>());
  }
  return bytes;
}

Result<std::uint32_t> dimension_arg(const CommandCall& call, std::string_view key) {
  auto member = arg_member(call, key);
  if (!member) return Err{member.error()};
  if (*member == nullptr || !(*member)->is_number_unsigned() ||
      (*member)->get<std::uint64_t>() > UINT32_MAX) {
    return Err{invalid_args_text(key, call.name, "expected an unsigned integer")};
  }
  return (*member)->get<std::uint32_t>();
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

Result<Image> decode_bytes(const std::vector<std::uint8_t>& bytes) {
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError* raw_error = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw_error);
  GErrorPtr write_error(raw_error);
  raw_error = nullptr;
  // Closed in any case: a loader must not be released while still open.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw_error);
  GErrorPtr close_error(raw_error);
  if (!written) return Err{error_text(write_error.get())};
  if (!closed) return Err{error_text(close_error.get())};
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) return Err{"the bytes hold no image"};
  return image_from_pixbuf(pixbuf);
}

Result<Image> decode_file(const std::string& path) {
  GError* raw_error = nullptr;
  GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &raw_error));
  GErrorPtr error(raw_error);
  if (!pixbuf) return Err{error_text(error.get())};
  return image_from_pixbuf(pixbuf.get());
}

Result<Json> keep(ResourceTable& table, Result<Image> image) {
  if (!image) return Err{image.error()};
  auto resource = std::make_shared<ImageResource>();
  resource->image = std::move(*image);
  return Json(table.add(std::move(resource)));
}

Result<Json> run(ResourceTable& table, const CommandCall& call, std::string_view command) {
  if (command == "new") {
    auto rgba = bytes_arg(call, "rgba");
    auto width = dimension_arg(call, "width");
    auto height = dimension_arg(call, "height");
    if (!rgba) return Err{rgba.error()};
    if (!width) return Err{width.error()};
    if (!height) return Err{height.error()};
    const std::uint64_t expected = std::uint64_t{*width} * std::uint64_t{*height} * 4;
    if (rgba->size() != expected) {
      return Err{"the pixels do not match the size: expected " + std::to_string(expected) +
                 " bytes, got " + std::to_string(rgba->size())};
    }
    return keep(table, Image{*width, *height, std::move(*rgba)});
  }
  if (command == "from_bytes") {
    auto bytes = bytes_arg(call, "bytes");
    if (!bytes) return Err{bytes.error()};
    return keep(table, decode_bytes(*bytes));
  }
  if (command == "from_path") {
    auto path = arg_string(call, "path");
    if (!path) return Err{path.error()};
    return keep(table, decode_file(*path));
  }
  auto rid = arg_resource_id(call, "rid");
  if (!rid) return Err{rid.error()};
  auto image = table.get<ImageResource>(*rid);
  if (!image) return Err{image.error()};
  if (command == "size") {
    return Json{{"width", (*image)->image.width}, {"height", (*image)->image.height}};
  }
  return Json((*image)->image.rgba);
}

}  // namespace

bool handle_image_call(GtkBackend&, CommandCall& call, std::string_view command) {
  if (command != "new" && command != "from_bytes" && command != "from_path" && command != "rgba" &&
      command != "size") {
    return false;
  }
  auto window = calling_window(call);
  if (!window) {
    call.responder.reject(Json(window.error()));
    return true;
  }
  answer(call, run(resources_of(**window), call, command));
  return true;
}

Result<Image> image_of(const ResourceTable& table, std::uint32_t rid) {
  auto image = table.get<ImageResource>(rid);
  if (!image) return Err{image.error()};
  return (*image)->image;
}

Result<Image> image_from_file(const std::string& path) {
  return decode_file(path);
}

}  // namespace orvo::platform::gtk
