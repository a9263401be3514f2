/*
 * Settles a page's call at most once and turns its JSON payload into typed arguments. Copies of a
 * Responder share one State, whose atomic flag lets whichever comes first, a resolve, a reject or
 * the release of the last copy, reach the sink. The argument functions only read the call, and
 * their Err already holds the complete error text, so a handler can reject with it as it stands.
 */
#include "platform/command.hpp"

#include <atomic>
#include <exception>
#include <utility>

namespace orvo::platform {

// Shared by every copy of one Responder; the last copy to go answers a call
// that nobody answered, so that no page waits forever.
struct Responder::State {
  Sink sink;
  std::atomic<bool> answered{false};

  explicit State(Sink s) : sink(std::move(s)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (answered.exchange(true) || !sink) return;
    try {
      sink(false, Json("command was not answered"));
    } catch (...) {
      // A destructor must not throw; the page's side is gone in that case anyway.
    }
  }

  void answer(bool ok, Json value) {
    // exchange sets and tests the flag in one step, so when two threads answer together just one
    // of them calls the sink. The flag is set before the sink runs: if the sink throws, the
    // exception reaches the caller and the destructor does not answer a second time.
    if (answered.exchange(true) || !sink) return;
    sink(ok, std::move(value));
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Responder::resolve(Json value) const {
  state_->answer(true, std::move(value));
}
void Responder::reject(Json value) const {
  state_->answer(false, std::move(value));
}
bool Responder::answered() const {
  return state_->answered.load();
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += detail;
  return text;
}

namespace {

// For key path and command open, the detail after the common prefix reads: command open missing
// required key path.
Err missing_key(const CommandCall& call, std::string_view key) {
  return Err{invalid_args_text(
      key, call.name, "command " + call.name + " missing required key " + std::string(key))};
}

Err bytes_payload(const CommandCall& call, std::string_view key) {
  return Err{invalid_args_text(key, call.name,
                               "command " + call.name + " expected a value for key " +
                                   std::string(key) + " but the IPC call used a bytes payload")};
}

Err type_mismatch(const CommandCall& call, std::string_view key, const Json& found,
                  std::string_view expected) {
  return Err{invalid_args_text(
      key, call.name,
      "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected))};
}

}  // namespace

Result<const Json*> arg_member(const CommandCall& call, std::string_view key) {
  const Json* payload = std::get_if<Json>(&call.payload);
  if (payload == nullptr) return bytes_payload(call, key);
  if (!payload->is_object()) return missing_key(call, key);
  const auto found = payload->find(key);
  if (found == payload->end()) return static_cast<const Json*>(nullptr);
  // Points into call.payload, so it is valid only while the call lives and its payload stays
  // unchanged.
  return &*found;
}

Result<std::string> arg_string(const CommandCall& call, std::string_view key) {
  auto member = arg_member(call, key);
  if (!member) return Err{member.error()};
  if (member.value() == nullptr) return missing_key(call, key);
  const Json& value = *member.value();
  // An explicit null is a present member, so it passes the missing-key test and fails here as a
  // type mismatch.
  if (!value.is_string()) return type_mismatch(call, key, value, "a string");
  return value.get<std::string>();
}

Result<std::optional<std::string>> arg_optional_string(const CommandCall& call,
                                                       std::string_view key) {
  // Does not go through arg_member, which reports a JSON payload that is not an object as a
  // missing key. Here such a payload counts as an absent argument; raw bytes are still an error.
  const Json* payload = std::get_if<Json>(&call.payload);
  if (payload == nullptr) return bytes_payload(call, key);
  if (!payload->is_object()) return std::optional<std::string>();
  const auto found = payload->find(key);
  if (found == payload->end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return type_mismatch(call, key, *found, "a string");
  return std::optional<std::string>(found->get<std::string>());
}

Result<bool> arg_bool(const CommandCall& call, std::string_view key) {
  auto member = arg_member(call, key);
  if (!member) return Err{member.error()};
  if (member.value() == nullptr) return missing_key(call, key);
  const Json& value = *member.value();
  if (!value.is_boolean()) return type_mismatch(call, key, value, "a boolean");
  return value.get<bool>();
}

}  // namespace orvo::platform
