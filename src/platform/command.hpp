#pragma once
// Command calls from pages, and how handlers take their arguments.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/url/url.hpp"

namespace orvo::platform {

class App;
class Window;

using RawBytes = std::vector<std::uint8_t>;
using Payload = std::variant<Json, RawBytes>;

// Which page made the call.
struct Caller {
  std::string window_label;
  std::string webview_label;
  std::string url;  // the calling frame's URL
  // url parsed, when the bridge has it at hand (it keeps one per document);
  // else readers parse url themselves.
  std::shared_ptr<const url::Url> parsed_url = nullptr;
};

// A one-shot answer that may be given from any thread; answers after the
// first are ignored. A call released without an answer is rejected with
// "command was not answered".
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  explicit Responder(Sink sink);
  void resolve(Json value) const;
  void reject(Json value) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  Payload payload;
  Caller caller;
  std::shared_ptr<const App> app;
  std::shared_ptr<const Window> window;  // the calling window
  Responder responder;
};

// The shell's handler: true when it handled the name (the call is then
// answered, now or later); false leaves the answer to the bridge.
using CommandHandler = std::function<bool(CommandCall&)>;

// The shell's say on who may call at all, before the permission table.
using CallGate = std::function<bool(const App&, const Caller&)>;

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail);

// Argument extraction by key; errors are the whole invalid-args text.
Result<std::string> arg_string(const CommandCall& call, std::string_view key);
Result<std::optional<std::string>> arg_optional_string(const CommandCall& call,
                                                       std::string_view key);
Result<bool> arg_bool(const CommandCall& call, std::string_view key);
// The member itself (for decoders of their own): nullptr when absent from a
// JSON object payload; Err for a payload that is not an object (missing
// key) or raw bytes.
Result<const Json*> arg_member(const CommandCall& call, std::string_view key);

}  // namespace orvo::platform
