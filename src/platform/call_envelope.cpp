#include "platform/call_envelope.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/acl/acl.hpp"
#include "platform/url/url.hpp"

namespace orvo::platform {
namespace {

constexpr const char* kMalformedMessage = "malformed bridge message";

// Only a number or a string is ever echoed as a call's id.
bool usable_id(const Json& id) {
  return id.is_string() || id.is_number_integer() ||
         (id.is_number_float() && std::isfinite(id.get<double>()));
}

// Reads the top-level "id" and "cmd" of a call text and nothing else: the
// rest is only checked for syntax and depth, never kept.
class CallHeadReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json id;                         // null until a usable id was read
  bool id_unusable = false;        // an id of another type was read last
  std::optional<std::string> cmd;  // a string command name, when read last
  bool cmd_seen = false;
  bool is_object = false;
  bool too_deep = false;
  std::string syntax_error;

  bool null() { return primitive(Json()); }
  bool boolean(bool value) { return primitive(Json(value)); }
  bool number_integer(number_integer_t value) { return primitive(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return primitive(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return primitive(Json(value)); }
  bool string(string_t& value) {
    if (depth_ != 1) return true;
    if (key_ == Key::Id) set_id(Json(std::move(value)));
    if (key_ == Key::Cmd) {
      cmd_seen = true;
      cmd = std::move(value);
    }
    return true;
  }
  bool binary(binary_t&) { return primitive(Json()); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& name) {
    if (depth_ == 1) key_ = name == "id" ? Key::Id : name == "cmd" ? Key::Cmd : Key::Other;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    syntax_error = parse_error_text(e);
    return false;
  }

 private:
  enum class Key { None, Id, Cmd, Other };

  bool primitive(Json value) {
    if (depth_ != 1) return true;
    if (key_ == Key::Id) set_id(std::move(value));
    if (key_ == Key::Cmd) {
      cmd_seen = true;
      cmd.reset();
    }
    return true;
  }
  void set_id(Json value) {
    const bool usable = usable_id(value);
    id_unusable = !usable;
    id = usable ? std::move(value) : Json();
  }
  bool open(bool object) {
    if (depth_ == 0) is_object = object;
    if (depth_ == 1 && key_ == Key::Id) set_id(Json::array());  // any container: unusable
    if (depth_ == 1 && key_ == Key::Cmd) {
      cmd_seen = true;
      cmd.reset();
    }
    if (++depth_ > kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  Key key_ = Key::None;
};

struct Wrapping {
  std::string call;
  std::string url;
  std::string origin;
  bool top = false;
};

std::optional<Wrapping> read_wrapping(std::string_view message) {
  auto outer = parse_json(message);
  if (!outer || !outer->is_object()) return std::nullopt;
  Json& value = outer.value();
  const auto call = value.find("call");
  const auto url = value.find("url");
  const auto origin = value.find("origin");
  const auto top = value.find("top");
  if (call == value.end() || !call->is_string() || url == value.end() || !url->is_string() ||
      origin == value.end() || !origin->is_string() || (top != value.end() && !top->is_boolean())) {
    return std::nullopt;
  }
  Wrapping wrapping;
  wrapping.call = std::move(call->get_ref<std::string&>());
  wrapping.url = std::move(url->get_ref<std::string&>());
  wrapping.origin = std::move(origin->get_ref<std::string&>());
  wrapping.top = top != value.end() && top->get<bool>();
  return wrapping;
}

BridgeRefusal malformed_call(Json id, std::string_view detail) {
  return BridgeRefusal{std::move(id), "malformed bridge call: " + std::string(detail)};
}

// -1 for a byte outside the alphabet.
constexpr std::array<std::int8_t, 256> base64_values() {
  std::array<std::int8_t, 256> values{};
  for (auto& v : values) v = -1;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}

}  // namespace

std::optional<RawBytes> decode_base64(std::string_view text) {
  static constexpr auto kValues = base64_values();
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (padding == 1 && text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  RawBytes bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      std::int8_t v = kValues[static_cast<unsigned char>(c)];
      if (c == '=' && last && j >= 4 - padding) v = 0;
      if (v < 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    const std::size_t keep = last ? 3 - padding : 3;
    for (std::size_t j = 0; j < keep; ++j) {
      bytes.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * j)));
    }
  }
  return bytes;
}

namespace {

bool origin_admitted(const url::Url* parsed, std::string_view origin) {
  if (origin == "null") return false;
  if (parsed == nullptr || !parsed->has_host() || parsed->hostname().empty()) return false;
  // Built from the URL's parts, not Url::origin(): the engine gives pages of
  // a scheme of our own a tuple origin too ("orvo://localhost").
  std::string expected = std::string(parsed->scheme()) + "://" + parsed->hostname();
  if (parsed->port()) expected += ':' + std::to_string(*parsed->port());
  return origin == expected;
}

// The payload of a call body: raw bytes or the named arguments. False for
// raw text that is not base64.
bool take_payload(Json& body, Payload& payload) {
  if (const auto raw = body.find("raw"); raw != body.end() && raw->is_string()) {
    auto bytes = decode_base64(raw->get_ref<const std::string&>());
    if (!bytes) return false;
    payload = std::move(*bytes);
  } else if (const auto args = body.find("args"); args != body.end()) {
    payload = std::move(*args);
  }
  return true;
}

// A call of an admitted top-frame document, read whole in one pass. It
// yields only what the step-by-step reading would yield for the same text;
// for anything else (bad syntax, too deep, no object, an unusable id, no
// command name, bad base64) it yields nothing, and that reading gives the
// exact answer.
std::optional<DecodedCall> read_admitted_call(Wrapping& wrapping,
                                              const DocumentFacts::Facts& document) {
  auto call = parse_json(wrapping.call);
  if (!call || !call->is_object()) return std::nullopt;
  Json& body = call.value();
  const auto found = body.find("id");
  if (found == body.end()) return std::nullopt;
  if (!usable_id(*found)) return std::nullopt;
  Json id = *found;
  const auto cmd = body.find("cmd");
  if (cmd == body.end() || !cmd->is_string()) return std::nullopt;
  DecodedCall decoded{std::move(id), std::move(cmd->get_ref<std::string&>()), Json::object(),
                      std::string(), document.parsed};
  if (!take_payload(body, decoded.payload)) return std::nullopt;
  decoded.url = std::move(wrapping.url);
  return decoded;
}

}  // namespace

bool document_origin_admitted(std::string_view url, std::string_view origin) {
  auto parsed = url::parse(url);
  return origin_admitted(parsed ? &parsed.value() : nullptr, origin);
}

const DocumentFacts::Facts& DocumentFacts::of(std::string_view url, std::string_view origin) {
  if (known_ && url == url_ && origin == origin_) return facts_;
  auto parsed = url::parse(url);
  facts_.parsed = parsed ? std::make_shared<const url::Url>(std::move(parsed.value())) : nullptr;
  facts_.admitted = origin_admitted(facts_.parsed.get(), origin);
  url_.assign(url);
  origin_.assign(origin);
  known_ = true;
  return facts_;
}

BridgeDecoding decode_bridge_message(std::string_view message) {
  DocumentFacts documents;
  return decode_bridge_message(message, documents);
}

BridgeDecoding decode_bridge_message(std::string_view message, DocumentFacts& documents) {
  if (message.size() > kMaxBridgeMessageBytes) {
    return BridgeRefusal{
        Json(), "bridge message larger than " + std::to_string(kMaxBridgeMessageBytes) + " bytes"};
  }
  auto wrapping = read_wrapping(message);
  if (!wrapping) return BridgeRefusal{Json(), kMalformedMessage};
  if (wrapping->top) {
    const DocumentFacts::Facts& document = documents.of(wrapping->url, wrapping->origin);
    if (document.admitted) {
      if (auto call = read_admitted_call(*wrapping, document)) return std::move(*call);
    }
  }

  CallHeadReader head;
  const bool read = Json::sax_parse(wrapping->call.begin(), wrapping->call.end(), &head);
  if (head.id_unusable) {
    return BridgeRefusal{Json(), "malformed bridge call: `id` must be a number or a string"};
  }
  // A frame that may not call learns nothing else about its call.
  const DocumentFacts::Facts* document =
      head.cmd && wrapping->top ? &documents.of(wrapping->url, wrapping->origin) : nullptr;
  if (head.cmd && (document == nullptr || !document->admitted)) {
    return BridgeRefusal{std::move(head.id), acl::refusal_text(*head.cmd)};
  }
  if (head.too_deep) return malformed_call(std::move(head.id), "recursion limit exceeded");
  if (!read) return malformed_call(std::move(head.id), head.syntax_error);
  if (!head.is_object) return malformed_call(std::move(head.id), "a call must be an object");
  if (!head.cmd) return malformed_call(std::move(head.id), "`cmd` must be a string");
  // No answer could reach a call without an id, so it never runs.
  if (head.id.is_null()) return malformed_call(Json(), "`id` must be a number or a string");

  // Only now is the call read whole; it passed the same bounds already.
  auto call = parse_json(wrapping->call);
  if (!call) return malformed_call(std::move(head.id), call.error());
  DecodedCall decoded{std::move(head.id), std::move(*head.cmd), Json::object(),
                      std::move(wrapping->url), document->parsed};
  if (!take_payload(call.value(), decoded.payload)) {
    return malformed_call(std::move(decoded.id), "`raw` is not base64");
  }
  return decoded;
}

}  // namespace orvo::platform
