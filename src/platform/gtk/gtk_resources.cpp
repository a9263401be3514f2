#include "platform/gtk/gtk_resources.hpp"

#include <limits>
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

ResourceTable::Id ResourceTable::add(std::shared_ptr<Resource> resource) {
  const Id id = next_++;
  resources_.emplace(id, std::move(resource));
  return id;
}

bool ResourceTable::contains(Id id, const Resource* resource) const {
  const auto found = resources_.find(id);
  return found != resources_.end() && found->second.get() == resource;
}

Result<void> ResourceTable::close(Id id) {
  if (resources_.erase(id) == 0) return Err{"resource id " + std::to_string(id) + " is invalid"};
  return success();
}

ResourceTable& resources_of(GtkWindowImpl& window) {
  GObject* owner = G_OBJECT(window.webview());
  auto* table = static_cast<ResourceTable*>(g_object_get_data(owner, kTableKey));
  if (table == nullptr) {
    table = new ResourceTable;
    g_object_set_data_full(owner, kTableKey, table, free_table);
  }
  return *table;
}

Result<ResourceTable::Id> arg_resource_id(const CommandCall& call, std::string_view key) {
  auto member = arg_member(call, key);
  if (!member) return Err{member.error()};
  if (*member == nullptr || !(*member)->is_number_unsigned() ||
      (*member)->get<std::uint64_t>() > std::numeric_limits<ResourceTable::Id>::max()) {
    return Err{invalid_args_text(key, call.name, "expected a resource id")};
  }
  return (*member)->get<ResourceTable::Id>();
}

void answer(CommandCall& call, Result<Json> result) {
  if (result) {
    call.responder.resolve(std::move(result.value()));
  } else {
    call.responder.reject(Json(result.error()));
  }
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
