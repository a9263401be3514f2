#include "platform/components/single_instance/hand_over.hpp"

#include "platform/json.hpp"

namespace orvo::platform::components::single_instance {

std::string encode_hand_over(const std::vector<std::string>& args, const std::string& cwd) {
  return to_compact_json(Json{{"args", args}, {"cwd", cwd}});
}

std::optional<HandOver> decode_hand_over(std::string_view message) {
  auto json = parse_json(message);
  if (!json || !json->is_object()) return std::nullopt;
  const Json args = json->value("args", Json());
  const Json cwd = json->value("cwd", Json());
  if (!args.is_array() || !cwd.is_string()) return std::nullopt;
  HandOver handed;
  for (const Json& arg : args) {
    if (!arg.is_string()) return std::nullopt;
    handed.args.push_back(arg.get<std::string>());
  }
  handed.cwd = cwd.get<std::string>();
  return handed;
}

HandOverMessage hand_over_message(const std::vector<std::string>& args, const std::string& cwd) {
  HandOverMessage out;
  out.message = encode_hand_over(args, cwd);
  if (out.message.size() <= kMaxHandOverBytes) return out;
  // The running instance would refuse it; it still shows its window for a
  // start that names only the program.
  out.notice = "orvo: the arguments of this start are too large to hand over (" +
               std::to_string(out.message.size()) + " bytes, at most " +
               std::to_string(kMaxHandOverBytes) +
               "); the running instance only shows its window\n";
  out.message = encode_hand_over(
      std::vector<std::string>(args.begin(), args.begin() + (args.empty() ? 0 : 1)), cwd);
  out.oversized = true;
  return out;
}

}  // namespace orvo::platform::components::single_instance
