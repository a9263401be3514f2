#pragma once
// JSON values: objects keep one value per key in byte order of the keys (a key
// given twice keeps its last value).

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace orvo::platform {

using Json = nlohmann::json;

// How deep arrays and objects may nest in a text the readers below accept
// (the outermost array or object is level 1). Deeper texts fail with
// "recursion limit exceeded".
inline constexpr std::size_t kMaxJsonDepth = 128;

// Reads a stored document strictly: the whole text must be UTF-8 without a
// byte-order mark and hold exactly one JSON value, then only white space.
Result<Json> parse_json_document(std::string_view bytes);

// Lenient parse of a page's payload text (any JSON value).
Result<Json> parse_json(std::string_view text);

// The reader's message for a failed read, without the library's bracketed
// id ("[json.exception.parse_error.101] "), which says nothing to a reader.
std::string parse_error_text(const Json::exception& e);

// The stored-file form: two blanks per level, keys in byte order, non-ASCII
// as is, an empty object as "{}", no final line feed.
std::string to_pretty_json(const Json& value);

// Compact form, non-ASCII as is.
std::string to_compact_json(const Json& value);

// How a decoder names a value it did not expect, e.g. `string "yes"`,
// `integer `1``, `floating point `1.5``, `boolean `true``, `null`,
// `sequence`, `map`.
std::string describe_json_value(const Json& value);

}  // namespace orvo::platform
