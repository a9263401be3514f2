#include "platform/json.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "platform/text.hpp"

namespace orvo::platform {
namespace {

// Builds the value as the library's own reader does, but refuses to open an
// array or object deeper than kMaxJsonDepth. Copying, comparing and writing
// a value recurse once per level, so a value read from outside never nests
// deeper than any thread's stack can take.
class DepthLimitedReader : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;

  bool start_object(std::size_t length) {
    return enter() && json_sax_dom_parser::start_object(length);
  }
  bool start_array(std::size_t length) {
    return enter() && json_sax_dom_parser::start_array(length);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ > kMaxJsonDepth) too_deep_ = true;
    return !too_deep_;
  }
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

Result<Json> parse_value(std::string_view text) {
  // The parser takes a NUL byte for the end of the input and would accept
  // "{}\0junk"; no JSON text holds a raw NUL anywhere.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return Err{"syntax error at byte " + std::to_string(nul + 1) + ": a NUL byte is not JSON"};
  }
  try {
    Json value;
    DepthLimitedReader reader(value);
    if (!Json::sax_parse(text.begin(), text.end(), &reader) || reader.too_deep()) {
      return Err{"recursion limit exceeded"};
    }
    return value;
  } catch (const Json::exception& e) {
    return Err{parse_error_text(e)};
  }
}

// A float as a decoder shows it: the shortest digits that read back as the
// same value, never in exponent form, with a decimal point always.
std::string float_text(double value) {
  char buffer[512];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return Json(value).dump();
  std::string text(buffer, end);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string parse_error_text(const Json::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with('[')) {
    if (const auto end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  return std::string(text);
}

Result<Json> parse_json_document(std::string_view bytes) {
  // The parser would skip a byte-order mark by itself; a stored file with one
  // is not ours, so it counts as invalid.
  if (bytes.starts_with("\xEF\xBB\xBF")) return Err{"the document starts with a byte-order mark"};
  if (!is_valid_utf8(bytes)) return Err{"the document is not valid UTF-8"};
  return parse_value(bytes);
}

Result<Json> parse_json(std::string_view text) {
  return parse_value(text);
}

std::string to_pretty_json(const Json& value) {
  // Strings in our documents came from valid text; replacing a broken byte
  // keeps the writer from throwing where a caller expects plain text.
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string " + to_compact_json(value);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::null:
      return "null";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

}  // namespace orvo::platform
