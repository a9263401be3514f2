// The `image` component: RGBA images that a page makes from pixels, from
// encoded bytes or from a file, kept by resource id.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/app.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_components.hpp"
#include "platform/gtk/gtk_resources.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/image.hpp"
#include "platform/os/fs.hpp"
#include "platform/runtime.hpp"
#include "platform/types.hpp"

namespace orvo::platform::gtk {
namespace {

// Lets a ResourceTable hold an Image. keep() makes each one, and lookups ask the table for this
// type, so an id is resolved as an image or gives an error.
struct ImageResource : Resource {
  Image image;
};

// max_bytes: encoded images are held to the image budget's bytes, pixels to
// its pixels (four bytes each).
Result<std::vector<std::uint8_t>> bytes_arg(const CommandCall& call, std::string_view key,
                                            std::size_t max_bytes) {
  // A raw body is itself the byte list: it is copied whole and key is not looked up.
  if (const auto* raw = std::get_if<RawBytes>(&call.payload)) return *raw;
  auto member = arg_member(call, key);
  if (!member) return Err{member.error()};
  if (*member == nullptr || !(*member)->is_array()) {
    return Err{invalid_args_text(key, call.name, "expected a list of bytes")};
  }
  // Held to the budget before anything is copied.
  if ((*member)->size() > max_bytes) {
    return Err{invalid_args_text(key, call.name,
                                 std::to_string((*member)->size()) + " bytes, at most " +
                                     std::to_string(max_bytes) + " are taken")};
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve((*member)->size());
  for (const Json& byte : **member) {
    // Negative, fractional and non-number elements fail the first test and 256 fails the second,
    // so the narrowing below cannot change a value. One bad element refuses the whole list.
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
      return Err{invalid_args_text(key, call.name, "expected a list of bytes")};
    }
    bytes.push_back(byte.get<std::uint8_t>());
  }
  return bytes;
}

// Accepts 0 to 4294967295. A missing member, null, a negative or a fraction gets the same error
// text.
Result<std::uint32_t> dimension_arg(const CommandCall& call, std::string_view key) {
  auto member = arg_member(call, key);
  if (!member) return Err{member.error()};
  if (*member == nullptr || !(*member)->is_number_unsigned() ||
      (*member)->get<std::uint64_t>() > UINT32_MAX) {
    return Err{invalid_args_text(key, call.name, "expected an unsigned integer")};
  }
  return (*member)->get<std::uint32_t>();
}

// Takes a Result so that a failed decode passes straight through and adds nothing to the table. On
// success the answer is the new resource id as a JSON number.
Result<Json> keep(ResourceTable& table, Result<Image> image) {
  if (!image) return Err{image.error()};
  auto resource = std::make_shared<ImageResource>();
  resource->image = std::move(*image);
  return Json(table.add(std::move(resource)));
}

Result<Json> run(ResourceTable& table, const CommandCall& call, std::string_view command) {
  if (command == "new") {
    auto rgba = bytes_arg(call, "rgba", kMaxImagePixels * 4);
    auto width = dimension_arg(call, "width");
    auto height = dimension_arg(call, "height");
    // All three arguments are read first; when several are bad, the error reported is that of the
    // pixels, then the width, then the height.
    if (!rgba) return Err{rgba.error()};
    if (!width) return Err{width.error()};
    if (!height) return Err{height.error()};
    // Four bytes a pixel with no row padding: 2 by 3 needs exactly 24 bytes, and 23 or 25 are
    // refused.
    const std::uint64_t expected = std::uint64_t{*width} * std::uint64_t{*height} * 4;
    if (rgba->size() != expected) {
      return Err{"the pixels do not match the size: expected " + std::to_string(expected) +
                 " bytes, got " + std::to_string(rgba->size())};
    }
    return keep(table, Image{*width, *height, std::move(*rgba)});
  }
  auto rid = arg_resource_id(call, "rid");
  if (!rid) return Err{rid.error()};
  auto image = table.get<ImageResource>(*rid);
  if (!image) return Err{image.error()};
  if (command == "size") {
    return Json{{"width", (*image)->image.width}, {"height", (*image)->image.height}};
  }
  // What is left here is "rgba", because handle_image_call lets no other command through.
  return Json((*image)->image.rgba);
}

// Reading and decoding run on the blocking pool, so that neither a slow file
// nor a large image holds the event loop; the image joins the calling
// window's resources on the main thread.
void decode_off_loop(CommandCall& call, const std::shared_ptr<GtkWindowImpl>& caller,
                     std::function<Result<Image>()> work) {
  // Held weakly, so that a long decode does not keep a closed window alive.
  std::weak_ptr<GtkWindowImpl> window = caller;
  // The app and the responder are copied because the handler returns, and its call may be gone,
  // before the work ends.
  std::shared_ptr<const App> app = call.app;
  Responder responder = call.responder;
  app->runtime().spawn_blocking<Result<Image>>(
      std::move(work), [app, window, responder](Result<Result<Image>> joined) {
        // The outer error means that the job itself failed, the inner one that reading or decoding
        // did. Both are folded into one Result, held by pointer so that copying the closure does
        // not copy pixels.
        auto image = std::make_shared<Result<Image>>(joined ? std::move(*joined)
                                                            : Result<Image>(Err{joined.error()}));
        auto posted = app->run_on_main_thread([window, responder, image] {
          auto target = window.lock();
          if (!target || target->destroyed()) return responder.reject(Json("window not found"));
          auto kept = keep(resources_of(*target), std::move(*image));
          if (!kept) return responder.reject(Json(kept.error()));
          responder.resolve(std::move(*kept));
        });
        // When the post is refused the closure above does not run, so the page gets its answer
        // here.
        if (!posted) responder.reject(Json(posted.error()));
      });
}

}  // namespace

// False means only that the name is not an image command. True means the call was answered or will
// be once the decode ends, so the caller must not answer it again.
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
  if (command == "from_bytes") {
    auto bytes = bytes_arg(call, "bytes", kMaxImageBytes);
    if (!bytes) {
      call.responder.reject(Json(bytes.error()));
      return true;
    }
    // The bytes move into the closure, so the pool thread does not touch the call.
    decode_off_loop(call, *window, [bytes = std::move(*bytes)] { return decode_png(bytes); });
    return true;
  }
  if (command == "from_path") {
    auto path = arg_string(call, "path");
    if (!path) {
      call.responder.reject(Json(path.error()));
      return true;
    }
    decode_off_loop(call, *window, [path = std::move(*path)] { return image_from_file(path); });
    return true;
  }
  // "new", "size" and "rgba" need no decoding and are answered before this returns.
  answer(call, run(resources_of(**window), call, command));
  return true;
}

Result<Image> image_of(const ResourceTable& table, std::uint32_t rid) {
  auto image = table.get<ImageResource>(rid);
  if (!image) return Err{image.error()};
  // Returns a copy; the stored image stays in the table unchanged.
  return (*image)->image;
}

Result<Image> image_from_file(const std::string& path) {
  auto bytes = os::read_regular_file(path, kMaxImageBytes);
  if (!bytes) return Err{bytes.error()};
  // The span only views the bytes just read, which live until decode_png has returned.
  return decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace orvo::platform::gtk
