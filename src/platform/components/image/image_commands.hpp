#pragma once
// The `image` component: RGBA images that a page makes from pixels, from
// encoded bytes or from a file, kept by resource id in the page's table.
// Arguments are decoded and held to the image budget here; the backend
// keeps the images for the calling page through ImageHost.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/command.hpp"
#include "platform/result.hpp"
#include "platform/types.hpp"

namespace orvo::platform::components::image {

// The backend's half for the calling page. Main thread.
class ImageHost {
 public:
  virtual ~ImageHost() = default;
  // Keeps the image in the page's resource table: its id there.
  virtual std::uint32_t keep(Image image) = 0;
  // The image of that id in the page's table, held there while the call runs.
  virtual Result<const Image*> image(std::uint32_t rid) = 0;
  // Reaches the same page again later, on the main thread: nullptr once the
  // page is gone.
  virtual std::function<std::shared_ptr<ImageHost>()> later() = 0;
};

// Whether `command` is one of the component's.
bool is_image_command(std::string_view command);
// Answers the page's call. Reading and decoding run on the blocking pool,
// so that neither a slow file nor a large image holds the event loop.
void run_image_command(ImageHost& host, CommandCall& call, std::string_view command);

// An image read from a file as from_path reads it.
Result<Image> image_from_file(const std::string& path);

}  // namespace orvo::platform::components::image
