#pragma once
// Decoding the PNG images compiled into the program.

#include <optional>
#include <string_view>

#include "platform/types.hpp"

namespace orvo::platform {

// Decodes a PNG into RGBA pixels; nullopt when the bytes are not a PNG.
std::optional<Image> decode_png(std::string_view png);

}  // namespace orvo::platform
