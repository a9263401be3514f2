#include "platform/components/image/image_commands.hpp"

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/image.hpp"
#include "platform/os/fs.hpp"
#include "platform/runtime.hpp"

namespace orvo::platform::components::image {
namespace {

// max_bytes: encoded images are held to the image budget's bytes, pixels to
// its pixels (four bytes each).
Result<std::vector<std::uint8_t>> bytes_arg(const CommandCall& call, std::string_view key,
                                            std::size_t max_bytes) {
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

Result<std::uint32_t> resource_id_arg(const CommandCall& call, std::string_view key) {
  auto member = arg_member(call, key);
  if (!member) return Err{member.error()};
  if (*member == nullptr || !(*member)->is_number_unsigned() ||
      (*member)->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return Err{invalid_args_text(key, call.name, "expected a resource id")};
  }
  return (*member)->get<std::uint32_t>();
}

Result<Json> keep(ImageHost& host, Result<Image> image) {
  if (!image) return Err{image.error()};
  return Json(host.keep(std::move(*image)));
}

Result<Json> run(ImageHost& host, const CommandCall& call, std::string_view command) {
  if (command == "new") {
    auto rgba = bytes_arg(call, "rgba", kMaxImagePixels * 4);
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
    return keep(host, Image{*width, *height, std::move(*rgba)});
  }
  auto rid = resource_id_arg(call, "rid");
  if (!rid) return Err{rid.error()};
  auto image = host.image(*rid);
  if (!image) return Err{image.error()};
  if (command == "size") return Json{{"width", (*image)->width}, {"height", (*image)->height}};
  return Json((*image)->rgba);
}

// The image joins the calling page's resources on the main thread.
void decode_off_loop(ImageHost& host, CommandCall& call, std::function<Result<Image>()> work) {
  auto page = host.later();
  std::shared_ptr<const App> app = call.app;
  Responder responder = call.responder;
  app->runtime().spawn_blocking<Result<Image>>(
      std::move(work), [app, page, responder](Result<Result<Image>> joined) {
        auto image = std::make_shared<Result<Image>>(joined ? std::move(*joined)
                                                            : Result<Image>(Err{joined.error()}));
        auto posted = app->run_on_main_thread([page, responder, image] {
          auto target = page();
          if (!target) return responder.reject(Json("window not found"));
          auto kept = keep(*target, std::move(*image));
          if (!kept) return responder.reject(Json(kept.error()));
          responder.resolve(std::move(*kept));
        });
        if (!posted) responder.reject(Json(posted.error()));
      });
}

void answer(CommandCall& call, Result<Json> result) {
  if (result) {
    call.responder.resolve(std::move(result.value()));
  } else {
    call.responder.reject(Json(result.error()));
  }
}

}  // namespace

bool is_image_command(std::string_view command) {
  return command == "new" || command == "from_bytes" || command == "from_path" ||
         command == "rgba" || command == "size";
}

void run_image_command(ImageHost& host, CommandCall& call, std::string_view command) {
  if (command == "from_bytes") {
    auto bytes = bytes_arg(call, "bytes", kMaxImageBytes);
    if (!bytes) return call.responder.reject(Json(bytes.error()));
    decode_off_loop(host, call, [bytes = std::move(*bytes)] { return decode_png(bytes); });
    return;
  }
  if (command == "from_path") {
    auto path = arg_string(call, "path");
    if (!path) return call.responder.reject(Json(path.error()));
    decode_off_loop(host, call, [path = std::move(*path)] { return image_from_file(path); });
    return;
  }
  answer(call, run(host, call, command));
}

Result<Image> image_from_file(const std::string& path) {
  auto bytes = os::read_regular_file(path, kMaxImageBytes);
  if (!bytes) return Err{bytes.error()};
  return decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace orvo::platform::components::image
