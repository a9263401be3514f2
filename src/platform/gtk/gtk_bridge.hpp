#pragma once
// The command bridge between a window's pages and the native side.
//
// The page end is two small scripts. One runs in the page's own script
// world and offers `window.__ORVO__` (invoke, listen, emit). The other runs
// in an isolated script world that page scripts cannot reach: only it holds
// the message handler, it stamps every call with its frame's URL, its
// document's origin and whether the frame is the top one, and it hands
// answers and events back through DOM events. So a page cannot forge where a
// call came from. The native side decodes what arrives with
// decode_bridge_message (platform/call_envelope.hpp): a call from a sub-frame
// or from an opaque origin is refused before anything of it is kept, and
// answers are encoded by ReplySlot in gtk_bridge.cpp.

#include <string>
#include <string_view>

#include "platform/command.hpp"
#include "platform/gtk/gtk_common.hpp"
#include "platform/json.hpp"

namespace orvo::platform::gtk {

class GtkBackend;
class GtkWindowImpl;

// The script world that holds the message handler.
inline constexpr const char* kBridgeWorld = "orvo-bridge";

// Registers the message handler and adds both page scripts (all frames, at
// document start) to a window's content manager, before any other script.
void install_bridge(GtkWindowImpl& window, WebKitUserContentManager* content);

// Sends the event to the listeners the window's page registered for it.
void deliver_event(GtkWindowImpl& window, const std::string& event, const Json& payload);

// The core components: "plugin:window|…", "event", "app", "menu", "path",
// "webview", "image" and "resources"; false for every other name (the
// plugins answer those).
bool handle_core_call(GtkBackend& backend, CommandCall& call, std::string_view component,
                      std::string_view command);

// Event names: letters, digits, "-", "/", ":" and "_", at least one.
bool is_valid_event_name(std::string_view name);

}  // namespace orvo::platform::gtk
