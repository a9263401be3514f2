/*
 * Carries a page's command calls to the core and brings answers and events back. A message from
 * the isolated script world is paired with a ReplySlot, decoded, and passed to the core as a
 * CommandCall whose responder writes into that slot, at once or later. Signal handlers hold the
 * window weakly, so a message that arrives after the window is gone is answered with an error.
 * Answers given on other threads are queued to the main thread, because the engine's objects are
 * used only there. Events take the opposite path: one script evaluation hands the event and its
 * handler ids to the relay, and the page script fans them out.
 */
#include "platform/gtk/gtk_bridge.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "platform/app_core.hpp"
#include "platform/call_envelope.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/thread.hpp"

namespace orvo::platform::gtk {
namespace {

// The same name is spelled out in the relay script (messageHandlers.orvo) and in the signal detail
// "::orvo" in install_bridge, so a change here must be made there too.
constexpr const char* kHandlerName = "orvo";
// The top frame's relay reports the user's clicks and key presses here.
constexpr const char* kActivationHandlerName = "orvoActivation";

// Runs in the page's world: the API pages use. Calls leave as DOM events
// on the document; only the isolated world below can pass them on.
constexpr const char* kPageScript = R"JS((function () {
  if (window.__ORVO__) return;
  var doc = document, nextId = 1, pending = new Map(), handlers = new Map();
  function toBase64(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++, message = { id: id, cmd: String(cmd) }, text;
      if (args instanceof ArrayBuffer) {
        message.raw = toBase64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.raw = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.args = args === undefined ? {} : args;
      }
      try { text = JSON.stringify(message); } catch (e) { reject(String(e)); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      doc.dispatchEvent(new CustomEvent("orvo:call", { detail: text }));
    });
  }
  doc.addEventListener("orvo:answer", function (e) {
    var answer;
    try { answer = JSON.parse(e.detail); } catch (x) { return; }
    var slot = pending.get(answer.id);
    if (!slot) return;
    pending.delete(answer.id);
    if (answer.ok) slot.resolve(answer.value); else slot.reject(answer.value);
  });
  doc.addEventListener("orvo:event", function (e) {
    var message;
    try { message = JSON.parse(e.detail); } catch (x) { return; }
    (message.handlers || []).forEach(function (h) {
      var callback = handlers.get(h);
      if (callback) callback({ event: message.event, id: h, payload: message.payload });
    });
  });
  function listen(event, callback) {
    var handler = nextId++;
    handlers.set(handler, callback);
    return invoke("plugin:event|listen", { event: event, target: { kind: "Any" }, handler: handler })
      .then(function (eventId) {
        return function () {
          handlers.delete(handler);
          return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
        };
      }, function (error) { handlers.delete(handler); throw error; });
  }
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
  }
  Object.defineProperty(window, "__ORVO__", {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit }),
    configurable: false, enumerable: false, writable: false
  });
})();)JS";

// Runs in the isolated world of every frame.
constexpr const char* kRelayScript = R"JS((function () {
  var doc = document, top = window === window.top, handler = window.webkit.messageHandlers.orvo;
  function answer(text) { doc.dispatchEvent(new CustomEvent("orvo:answer", { detail: text })); }
  doc.addEventListener("orvo:call", function (e) {
    var text = e.detail, id = null, head;
    if (typeof text !== "string") return;
    // A text too large to pass is not read: its id is taken from where the
    // page's own script writes it.
    if (text.length > MAX_MESSAGE_UNITS) {
      head = /^\{"id":(\d{1,15}|"[^"\\]{0,64}")[,}]/.exec(text.slice(0, 80));
      if (head) answer(JSON.stringify({ id: JSON.parse(head[1]), ok: false, value: "bridge message larger than MAX_MESSAGE_UNITS bytes" }));
      return;
    }
    try { id = JSON.parse(text).id; } catch (x) { return; }
    if (typeof id !== "number" && typeof id !== "string") id = null;
    handler.postMessage(JSON.stringify({
      call: text, url: String(location.href), origin: String(self.origin), top: top
    }))
      .then(answer, function (error) {
        answer(JSON.stringify({ id: id, ok: false, value: String(error && error.message || error) }));
      });
  });
  // Only events the user made (isTrusted) count. The top document's allow a
  // hand-off; a sub-frame's take that back, so that what the user does in a
  // sub-frame never counts as the top frame's. A sub-frame whose scripts do
  // not run shows as the top document losing the focus to a frame.
  var activation = window.webkit.messageHandlers.orvoActivation;
  ["mousedown", "click", "keydown", "pointerdown", "pointerup"].forEach(function (type) {
    window.addEventListener(type, function (e) {
      if (e.isTrusted) activation.postMessage(top ? "top" : "sub-frame");
    }, true);
  });
  if (top) {
    window.addEventListener("blur", function (e) {
      var active = doc.activeElement;
      if (e.isTrusted && e.target === window && active &&
          (active.tagName === "IFRAME" || active.tagName === "FRAME")) {
        activation.postMessage("sub-frame");
      }
    }, true);
  }
  window.__orvoDeliver = function (message) {
    doc.dispatchEvent(new CustomEvent("orvo:event", { detail: JSON.stringify(message) }));
  };
})();)JS";

// One pending answer to the page. The engine's objects are touched on the
// main thread only; a slot released elsewhere (the loop is gone) is leaked.
class ReplySlot {
 public:
  // Takes its own references to the reply and the context, so the answer can still be given after
  // the signal handler has returned and the engine has dropped its own.
  ReplySlot(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  // A copy would release the same two references a second time, so slots are shared through
  // shared_ptr instead.
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot() {
    if (!is_main_thread()) return;
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
    if (context_ != nullptr) g_object_unref(context_);
  }

  // A refusal with no usable id goes back to the relay, which answers the
  // page with the id it read itself.
  void refuse(const Json& id, const std::string& text) {
    // With an id, the refusal travels as a normal answer text with ok false, and the relay's
    // promise is fulfilled. Without one, the promise is rejected, and the relay's error branch
    // builds the answer.
    if (!id.is_null()) {
      send(id, false, Json(text));
      return;
    }
    if (reply_ == nullptr) return;
    webkit_script_message_reply_return_error_message(reply_, text.c_str());
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

  // Only the first answer counts: it clears reply_, and later calls to send or refuse find null
  // and do nothing. For id 7, ok true and the value "a" the text is
  // {"id":7,"ok":true,"value":"a"}, which the page script parses to find its pending promise by
  // id.
  void send(const Json& id, bool ok, const Json& value) {
    if (reply_ == nullptr) return;
    // Written out in place: the same text as the object {id, ok, value}
    // would give, without copying the value into one first.
    std::string text = "{\"id\":";
    text += to_compact_json(id);
    text += ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"value\":";
    text += to_compact_json(value);
    text += '}';
    // The answer crosses as a string, not as a script object: the relay puts it unchanged into the
    // "orvo:answer" event, and the page's world parses it there.
    JSCValue* result = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, result);
    g_object_unref(result);
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

using WeakWindow = std::weak_ptr<GtkWindowImpl>;

// GLib calls this when the signal connection ends, so the heap-allocated weak pointer lives
// exactly as long as the handler that reads it.
void free_weak_window(gpointer data, GClosure*) {
  delete static_cast<WeakWindow*>(data);
}

// The responder shares ownership of the slot, which keeps the reply open until the responder is
// used or dropped. The backend is captured by reference and must outlive every responder made
// here.
Responder make_responder(GtkBackend& backend, std::shared_ptr<ReplySlot> slot, Json id) {
  return Responder([&backend, slot = std::move(slot), id = std::move(id)](bool ok, Json value) {
    // The closure has its own copies of the slot and the id, so it stays valid in the queue even
    // if the responder is destroyed before the main thread runs it.
    auto send = [slot, id, ok, value = std::move(value)] { slot->send(id, ok, value); };
    if (is_main_thread()) {
      send();
    } else {
      (void)backend.post(std::move(send));
    }
  });
}

// The call handler's own data: its window and what it knows of the window's
// current document.
struct CallSource {
  // Weak, because a strong pointer here would let the signal connection keep the window alive.
  WeakWindow window;
  // Handed to the decoder with every message, so what it records about the document carries over
  // from one call to the next. There is one per connection, never shared between windows.
  DocumentFacts documents;
};

void free_call_source(gpointer data, GClosure*) {
  delete static_cast<CallSource*>(data);
}

// The slot is made before anything is checked, so that every path below has a way to answer.
// Returning TRUE tells the engine that the reply is taken care of, even when it is sent after this
// function ends.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* source = static_cast<CallSource*>(data);
  auto slot = std::make_shared<ReplySlot>(reply, jsc_value_get_context(value));
  auto window = source->window.lock();
  // A message that is not a string goes to the decoder as an empty text instead of being dropped,
  // so it still takes the normal decoding path. GChars frees the copy that jsc_value_to_string
  // allocates.
  GChars text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  BridgeDecoding decoded =
      decode_bridge_message(text ? std::string_view(text.get()) : "", source->documents);
  if (auto* refusal = std::get_if<BridgeRefusal>(&decoded)) {
    slot->refuse(refusal->id, refusal->text);
    return TRUE;
  }
  auto& call = std::get<DecodedCall>(decoded);
  // Both tests are needed: a destroyed window can still be held by a shared pointer elsewhere, in
  // which case lock() succeeds. The check comes after decoding because the answer needs the call's
  // id.
  if (!window || window->destroyed()) {
    slot->send(call.id, false, "window was destroyed");
    return TRUE;
  }
  // The command, payload and URLs are moved out of the decoded call, while the id is copied into
  // the responder, which needs it whenever the answer comes.
  CommandCall command{
      std::move(call.command),
      std::move(call.payload),
      Caller{window->label(), window->label(), std::move(call.url), std::move(call.parsed_url)},
      nullptr,
      nullptr,
      make_responder(window->backend(), slot, call.id)};
  window->backend().core().invoke(std::move(command));
  return TRUE;
}

void on_user_activation(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto window = static_cast<WeakWindow*>(data)->lock();
  if (!window) return;
  // This signal delivers an older result wrapper. The value inside it is borrowed from the
  // wrapper, so it is not released here.
  JSCValue* value = result != nullptr ? webkit_javascript_result_get_js_value(result) : nullptr;
  GChars text(value != nullptr && jsc_value_is_string(value) ? jsc_value_to_string(value)
                                                             : nullptr);
  // Anything but the top frame's own word takes an action back.
  window->note_user_activation(text && std::string_view(text.get()) == "top");
}

// A null world means the page's own script world; a name selects an isolated one. The two null
// lists set no URL filter, so the script runs in the frames of every page.
void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr);
  // The content manager keeps its own reference to the script, so the local one is given up right
  // after.
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

// The window must already be owned by a shared_ptr: otherwise weak_from_this is empty, and both
// handlers would treat the window as gone.
void install_bridge(GtkWindowImpl& window, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         kBridgeWorld);
  g_signal_connect_data(
      content, "script-message-with-reply-received::orvo", G_CALLBACK(on_script_message),
      new CallSource{window.weak_from_this(), DocumentFacts{}}, free_call_source, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_in_world(
      content, kActivationHandlerName, kBridgeWorld);
  g_signal_connect_data(content, "script-message-received::orvoActivation",
                        G_CALLBACK(on_user_activation), new WeakWindow(window.weak_from_this()),
                        free_weak_window, GConnectFlags{});
  // The relay refuses texts of more UTF-16 units than the message may hold
  // bytes: each unit takes at least one byte, so none of those could pass.
  std::string relay = kRelayScript;
  const std::string placeholder = "MAX_MESSAGE_UNITS";
  // The placeholder stands twice in the relay, in the length test and in the error text, so
  // replacing one match is not enough. The loop ends because the digits put in never contain the
  // name.
  for (auto at = relay.find(placeholder); at != std::string::npos; at = relay.find(placeholder)) {
    relay.replace(at, placeholder.size(), std::to_string(kMaxBridgeMessageBytes));
  }
  // The relay goes in first, so that its listener for calls exists before the page's world gets an
  // API that sends them. It also needs the message handlers registered above, which it looks up as
  // it starts.
  add_script(content, relay.c_str(), kBridgeWorld);
  add_script(content, kPageScript, nullptr);
}

// One evaluation serves all handlers of the window. For the event "saved" with handlers 4 and 9,
// the script passes {"event":"saved","handlers":[4,9],"payload":...} to the relay, and the page
// script calls both callbacks.
void deliver_event(GtkWindowImpl& window, const std::string& event, const Json& payload) {
  if (window.destroyed()) return;
  const auto found = window.listeners().find(event);
  // The unlisten command erases ids but leaves the event's entry in place, so an empty set has to
  // be skipped just like a missing one.
  if (found == window.listeners().end() || found->second.empty()) return;
  Json handlers = Json::array();
  for (const std::uint64_t handler : found->second) handlers.push_back(handler);
  // The && guard makes the event a no-op in a document where the relay has not defined its
  // function.
  const std::string script =
      "window.__orvoDeliver && window.__orvoDeliver(" +
      to_compact_json(Json{{"event", event}, {"handlers", handlers}, {"payload", payload}}) + ");";
  // It must run in the isolated world, since __orvoDeliver is not visible in the page's own.
  // Length -1 means the text ends at its null byte; without a callback, the outcome of the script
  // is not reported.
  webkit_web_view_evaluate_javascript(window.webview(), script.c_str(), -1, kBridgeWorld, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Compares plain ASCII ranges, so the result does not depend on the locale and the bytes of
// non-ASCII letters fail. "tab:opened/2" passes; "tab opened" and "tab.opened" do not.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace orvo::platform::gtk
