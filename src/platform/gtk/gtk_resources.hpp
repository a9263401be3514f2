#pragma once
// The resource table of a page's webview (components/resources), made on
// first use and released with the webview.

#include "platform/command.hpp"
#include "platform/components/resources/resource_table.hpp"
#include "platform/gtk/gtk_common.hpp"
#include "platform/result.hpp"

namespace orvo::platform::gtk {

class GtkWindowImpl;

// The components' resource table: the backend keeps one per webview.
using components::resources::answer;
using components::resources::arg_resource_id;
using components::resources::Resource;
using components::resources::ResourceTable;

// The table of the window's webview, made on first use and released with
// the webview. Main thread.
ResourceTable& resources_of(GtkWindowImpl& window);

}  // namespace orvo::platform::gtk
