#include "platform/gtk/gtk_resources.hpp"

#include <utility>

#include "platform/gtk/gtk_components.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/window.hpp"

namespace orvo::platform::gtk {
namespace {

constexpr const char* kTableKey = "orvo-resources";

void free_table(gpointer data) {
  delete static_cast<ResourceTable*>(data);
}

}  // namespace

ResourceTable& resources_of(GtkWindowImpl& window) {
  GObject* owner = G_OBJECT(window.webview());
  auto* table = static_cast<ResourceTable*>(g_object_get_data(owner, kTableKey));
  if (table == nullptr) {
    table = new ResourceTable;
    g_object_set_data_full(owner, kTableKey, table, free_table);
  }
  return *table;
}

Result<std::shared_ptr<GtkWindowImpl>> calling_window(const CommandCall& call) {
  std::shared_ptr<GtkWindowImpl> window;
  if (call.window) window = std::dynamic_pointer_cast<GtkWindowImpl>(call.window->impl());
  if (!window || window->destroyed()) return Err{"window not found"};
  return window;
}

bool handle_resources_call(GtkBackend&, CommandCall& call, std::string_view command) {
  if (command != "close") return false;
  answer(call, [&]() -> Result<Json> {
    auto rid = arg_resource_id(call, "rid");
    if (!rid) return Err{rid.error()};
    auto window = calling_window(call);
    if (!window) return Err{window.error()};
    if (auto closed = resources_of(**window).close(*rid); !closed) return Err{closed.error()};
    return Json(nullptr);
  }());
  return true;
}

}  // namespace orvo::platform::gtk
