// Any JSON value a page could send as a popup description: the decoder gives
// an entry list or a failure text, never a crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/json.hpp"
#include "shell/popup/popup_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace popup = orvo::popup;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = orvo::platform::parse_json(text);
  if (!value) return 0;
  const auto& json = value.value();

  auto entries = popup::decode_popup_entries(json);
  if (!entries && entries.error().empty()) __builtin_trap();
  if (json.is_array()) {
    for (std::size_t i = 0; i < json.size(); ++i) {
      auto top = popup::decode_popup_entry(json[i], false);
      auto nested = popup::decode_popup_entry(json[i], true);
      if (!top && top.error().empty()) __builtin_trap();
      if (!nested && nested.error().empty()) __builtin_trap();
      // The list is its elements; inside a submenu everything that decodes at
      // the top level decodes the same way.
      if (entries && (!top || !(top.value() == entries.value()[i]))) __builtin_trap();
      if (top && (!nested || !(nested.value() == top.value()))) __builtin_trap();
    }
  }
  auto position = popup::decode_popup_position(json);
  if (!position && position.error().empty()) __builtin_trap();

  // The whole argument object, as a call carries it.
  orvo::platform::CommandCall call{
      "show_popup_menu", json,    {},
      nullptr,           nullptr, orvo::platform::Responder([](bool, orvo::platform::Json) {})};
  auto args = popup::decode_show_popup_menu_args(call);
  if (!args && !args.error().starts_with("invalid args `")) __builtin_trap();
  return 0;
}
