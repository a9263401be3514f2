#pragma once
// The framework's components beyond window, event and app that pages call
// as "plugin:<component>|<command>": menu, path, webview, image, tray and
// resources. Each answers the call and returns true when the command is
// its own; main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/command.hpp"
#include "platform/result.hpp"
#include "platform/types.hpp"

namespace orvo::platform::components::resources {
class ResourceTable;
}

namespace orvo::platform::gtk {

using components::resources::ResourceTable;

class GtkBackend;
class GtkWindowImpl;

bool handle_menu_call(GtkBackend& backend, CommandCall& call, std::string_view command);
bool handle_path_call(GtkBackend& backend, CommandCall& call, std::string_view command);
bool handle_webview_call(GtkBackend& backend, CommandCall& call, std::string_view command);
bool handle_image_call(GtkBackend& backend, CommandCall& call, std::string_view command);
bool handle_tray_call(GtkBackend& backend, CommandCall& call, std::string_view command);
bool handle_resources_call(GtkBackend& backend, CommandCall& call, std::string_view command);

// An image that the page made through the image component, by resource id.
Result<Image> image_of(const ResourceTable& table, std::uint32_t rid);

// The window that made the call; Err once it is gone.
Result<std::shared_ptr<GtkWindowImpl>> calling_window(const CommandCall& call);

}  // namespace orvo::platform::gtk
