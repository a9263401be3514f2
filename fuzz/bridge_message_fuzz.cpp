// Any text a frame's relay could deliver, and any call text inside it: the
// decoder answers a call or a refusal, never crashes, and echoes only a
// number or a string as the id.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/call_envelope.hpp"
#include "platform/json.hpp"

namespace {

using orvo::platform::BridgeRefusal;
using orvo::platform::DecodedCall;
using orvo::platform::Json;

void check(std::string_view message, bool must_refuse) {
  const auto decoded = orvo::platform::decode_bridge_message(message);
  if (must_refuse && !std::holds_alternative<BridgeRefusal>(decoded)) __builtin_trap();
  if (const auto* refusal = std::get_if<BridgeRefusal>(&decoded)) {
    if (refusal->text.empty()) __builtin_trap();
    if (!refusal->id.is_null() && !refusal->id.is_number() && !refusal->id.is_string()) {
      __builtin_trap();
    }
    // The answer is written as the bridge writes it.
    (void)orvo::platform::to_compact_json(
        Json{{"id", refusal->id}, {"ok", false}, {"value", refusal->text}});
    return;
  }
  const auto& call = std::get<DecodedCall>(decoded);
  if (!call.id.is_number() && !call.id.is_string()) __builtin_trap();
  if (const auto* payload = std::get_if<Json>(&call.payload)) {
    (void)orvo::platform::to_compact_json(*payload);
    const Json copy = *payload;
    if (!(copy == *payload)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The input as the whole message, and as the call text of a top frame of
  // the server and of a sandboxed frame, which must be refused.
  check(text, false);
  // Also with every bracket repeated, so that short inputs nest far deeper
  // than any stack would take.
  std::string amplified;
  for (const char c : text) amplified.append(c == '[' || c == ']' ? 4096 : 1, c);
  for (const std::string& call : {std::string(text), amplified}) {
    for (const char* origin : {"http://127.0.0.1:4000", "null"}) {
      check(orvo::platform::to_compact_json(Json{{"call", call},
                                                 {"url", "http://127.0.0.1:4000/"},
                                                 {"origin", origin},
                                                 {"top", true}}),
            std::string_view(origin) == "null");
    }
  }
  return 0;
}
