#pragma once
// The file names downloads are saved under: what a page or a response
// suggests, made safe to use as one name inside the download folder.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::platform::components {

// The longest file name most Linux file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The suggested name as one safe file name: invalid UTF-8, control
// characters, NUL and path separators become "_", leading dots go (no hidden
// file, no ".."), at most kMaxFileNameBytes bytes (cut at a UTF-8 boundary,
// the extension kept); an empty result is "download".
std::string safe_download_name(std::string_view suggested);

// "name (n).ext" for a safe name, still within kMaxFileNameBytes.
std::string numbered_download_name(std::string_view name, unsigned n);

// The name of the partial file written beside the final one: "<name>.part",
// the name cut so that it fits with room for a temporary suffix of the
// engine's own.
std::string partial_download_name(std::string_view name);

// The first of name, "name (1).ext", "name (2).ext", ... for which `taken`
// answers false, nullopt when every one up to a bound is taken.
std::optional<std::string> free_download_name(std::string_view name,
                                              const std::function<bool(const std::string&)>& taken);

// The text at most `limit` bytes long, cut before a UTF-8 sequence that
// would not fit whole.
std::string_view cut_utf8(std::string_view text, std::size_t limit);

}  // namespace orvo::platform::components
