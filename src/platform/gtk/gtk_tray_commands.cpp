// The `tray` component on this backend: the page's resource table, its
// images and menus, and native trays for the component's rules.
#include <memory>
#include <string>
#include <utility>

#include "platform/app_core.hpp"
#include "platform/components/tray/tray_commands.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_components.hpp"
#include "platform/gtk/gtk_resources.hpp"
#include "platform/gtk/gtk_tray.hpp"
#include "platform/gtk/menu_model.hpp"

namespace orvo::platform::gtk {
namespace {

// A page's tray in its resource table.
struct TrayResource : Resource {
  std::shared_ptr<components::PageTray> tray;
};

// The page trays' ids, one registry for the whole application (kept as
// managed state, which the platform's own types may use too).
struct PageTrayIds {
  std::shared_ptr<components::TrayRegistry> registry = std::make_shared<components::TrayRegistry>();
};

class GtkTrayHost : public components::TrayHost {
 public:
  GtkTrayHost(GtkBackend& backend, ResourceTable& table) : backend_(backend), table_(table) {}

  std::shared_ptr<components::TrayRegistry> registry() override {
    const App app = backend_.core().app();
    app.manage<PageTrayIds>();
    return app.try_state<PageTrayIds>()->registry;
  }
  std::uint32_t keep(std::shared_ptr<components::PageTray> tray) override {
    auto resource = std::make_shared<TrayResource>();
    resource->tray = std::move(tray);
    return table_.add(std::move(resource));
  }
  Result<std::shared_ptr<components::PageTray>> tray(std::uint32_t rid) override {
    auto resource = table_.get<TrayResource>(rid);
    if (!resource) return Err{resource.error()};
    return (*resource)->tray;
  }
  Result<void> close(std::uint32_t rid) override { return table_.close(rid); }
  const void* page() const override { return &table_; }
  Result<Image> image(std::uint32_t rid) override { return image_of(table_, rid); }
  Result<Image> image_file(const std::string& path) override { return image_from_file(path); }
  Result<Menu> menu(const Json& ref) override {
    auto node = find_menu_node(table_, ref);
    if (!node) return Err{node.error()};
    return menu_description(**node);
  }
  Result<std::unique_ptr<components::NativeTray>> create_native(
      const std::string& id, const components::TrayLook& look) override {
    auto made = Tray::create_for_page(backend_, id, look);
    if (!made) return Err{made.error()};
    return std::unique_ptr<components::NativeTray>(std::move(*made));
  }

 private:
  GtkBackend& backend_;
  ResourceTable& table_;
};

}  // namespace

bool handle_tray_call(GtkBackend& backend, CommandCall& call, std::string_view command) {
  if (!components::is_tray_command(command)) return false;
  auto window = calling_window(call);
  if (!window) {
    call.responder.reject(Json(window.error()));
    return true;
  }
  GtkTrayHost host(backend, resources_of(**window));
  answer(call, components::run_tray_command(host, command, call));
  return true;
}

}  // namespace orvo::platform::gtk
