// The `menu` component: menus and items that a page builds, keeps by
// resource id and pops up on its window. A choice reaches the application's
// menu handlers like a choice in the tray menu.
//
// GTK has no application menu bar, and the main window draws no frame, so
// set_as_app_menu and set_as_window_menu keep nothing and answer null, as
// the macOS-only *_for_nsapp commands do.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/components/menu/menu_model.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_components.hpp"
#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/gtk_resources.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace orvo::platform::gtk {
namespace {

using components::menu::find_menu_descendant;
using components::menu::find_menu_node;
using components::menu::insert_menu_children;
using components::menu::make_default_menu;
using components::menu::make_menu_node;
using components::menu::menu_description;
using components::menu::menu_node_ref;
using components::menu::MenuNode;
using components::menu::parse_menu_kind;
using components::menu::remove_menu_child;
using components::menu::remove_menu_child_at;

using Node = std::shared_ptr<MenuNode>;

// The node that `rid` (and `kind`, when given) name.
Result<Node> target_node(ResourceTable& table, const CommandCall& call) {
  // `rid` must be given, while `kind` only narrows the lookup: without it `wanted` stays empty and
  // the node is looked up by id alone. `wanted` is a view of the text held in `kind`, which
  // therefore has to live until the lookup is done.
  auto rid = arg_resource_id(call, "rid");
  if (!rid) return Err{rid.error()};
  auto kind = arg_optional_string(call, "kind");
  if (!kind) return Err{kind.error()};
  std::optional<std::string_view> wanted;
  if (*kind) wanted = **kind;
  return find_menu_node(table, *rid, wanted);
}

// Resolves the whole list before the caller changes anything: the first reference that names no
// node fails the call, and no item is inserted.
Result<std::vector<Node>> item_refs(const ResourceTable& table, const CommandCall& call,
                                    std::string_view key) {
  auto member = arg_member(call, key);
  if (!member) return Err{member.error()};
  // A missing member arrives as a null pointer, so it is tested before the value is looked at.
  if (*member == nullptr || !(*member)->is_array()) {
    return Err{invalid_args_text(key, call.name, "expected a list of menu items")};
  }
  std::vector<Node> items;
  for (const Json& ref : **member) {
    auto node = find_menu_node(table, ref);
    if (!node) return Err{node.error()};
    items.push_back(std::move(*node));
  }
  return items;
}

Result<std::size_t> position_arg(const CommandCall& call) {
  auto member = arg_member(call, "position");
  if (!member) return Err{member.error()};
  // Takes only whole numbers from zero up: 2 passes, while -1, 1.5 and "2" are refused. The upper
  // bound is not checked here, as this function does not know the menu.
  if (*member == nullptr || !(*member)->is_number_unsigned()) {
    return Err{invalid_args_text("position", call.name, "expected an unsigned integer")};
  }
  return static_cast<std::size_t>((*member)->get<std::uint64_t>());
}

Result<bool> flag_arg(const CommandCall& call, std::string_view key) {
  return arg_bool(call, key);
}

// Where a popup opens: nullopt at the pointer; {x, y} or {Logical: {x, y}}
// in logical window coordinates; {Physical: {x, y}} in device pixels.
Result<std::optional<LogicalPosition>> popup_position(const CommandCall& call, double scale) {
  auto member = arg_member(call, "at");
  if (!member) return Err{member.error()};
  // A missing `at` and an explicit null mean the same: open at the pointer.
  if (*member == nullptr || (*member)->is_null()) return std::optional<LogicalPosition>();
  const Json* point = *member;
  // The wrapper is taken off first, so the checks below see a plain {x, y} in all three forms.
  // Only Physical changes the divisor: at scale 2, {Physical: {x: 300, y: 100}} becomes the
  // logical point 150, 50. A scale that is not positive counts as 1, which avoids a division by
  // zero.
  double divisor = 1;
  if (point->is_object() && point->contains("Logical")) {
    point = &point->at("Logical");
  } else if (point->is_object() && point->contains("Physical")) {
    point = &point->at("Physical");
    divisor = scale > 0 ? scale : 1;
  }
  // value() gives a JSON null for a missing coordinate, which is not a number, so the at() calls
  // below are reached only with both present.
  if (!point->is_object() || !point->value("x", Json()).is_number() ||
      !point->value("y", Json()).is_number()) {
    return Err{invalid_args_text("at", call.name, "expected a position {x, y}")};
  }
  return std::optional<LogicalPosition>(LogicalPosition{point->at("x").get<double>() / divisor,
                                                        point->at("y").get<double>() / divisor});
}

// Holds all that the popup needs by value, since the command has returned by the time the main
// loop runs it. The shared pointer keeps the window alive until then.
struct PopupTask {
  std::shared_ptr<GtkWindowImpl> window;
  Menu menu;
  std::optional<LogicalPosition> at;
  Responder responder;
};

// Runs from the main loop rather than inside the page's message handler;
// the call is answered once the menu is dismissed.
gboolean run_popup(gpointer data) {
  // The task is freed when this function returns, while the menu may still be open; that is why
  // the callback takes its own copy of the responder.
  std::unique_ptr<PopupTask> task(static_cast<PopupTask*>(data));
  show_popup(*task->window, task->menu, task->at,
             [responder = task->responder](Result<void> shown) {
               if (shown) {
                 responder.resolve(Json(nullptr));
               } else {
                 responder.reject(Json(shown.error()));
               }
             });
  // The source must run once only: a second run would get the task that was just freed.
  return G_SOURCE_REMOVE;
}

// Checks everything it can before queueing, so a bad node, label or position is rejected at once.
// Once run_popup is queued, it alone answers the call.
Result<Json> popup(GtkBackend& backend, ResourceTable& table, GtkWindowImpl& caller,
                   CommandCall& call) {
  auto node = target_node(table, call);
  if (!node) return Err{node.error()};
  auto menu = menu_description(**node);
  if (!menu) return Err{menu.error()};
  auto label = arg_optional_string(call, "window");
  if (!label) return Err{label.error()};
  // Without a label the menu opens on the window whose page made the call.
  std::shared_ptr<GtkWindowImpl> window = caller.shared_from_this();
  if (*label) {
    // Cleared so that a null pointer after the loop means that no live window has this label,
    // rather than falling back to the caller.
    window.reset();
    for (const auto& live : backend.live_windows()) {
      if (live->label() == **label) window = live;
    }
    if (!window) return Err{"window not found"};
  }
  // The scale is that of the window the menu opens on, which may sit on another monitor than the
  // caller's.
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window->gtk_window()));
  auto at = popup_position(call, scale);
  if (!at) return Err{at.error()};
  // The task belongs to run_popup from here on.
  g_idle_add(run_popup, new PopupTask{window, std::move(*menu), *at, call.responder});
  return Json();  // answered once the menu is gone
}

using MenuCommand = std::function<Result<Json>(ResourceTable&, CommandCall&)>;

// Runs `fn` only when the call's node was found, and passes on its result or error. `fn` is called
// before this returns, so the lambdas below may capture locals by reference.
Result<Json> with_node(ResourceTable& table, CommandCall& call,
                       const std::function<Result<Json>(MenuNode&)>& fn) {
  auto node = target_node(table, call);
  if (!node) return Err{node.error()};
  return fn(**node);
}

// Shared by append, prepend and insert, which differ only in `position`; nullopt means behind the
// last child. With three children, append inserts at 3 and prepend at 0. A given position is
// passed on as it is, and insert_menu_children's error, if any, becomes the answer.
Result<Json> insert_items(ResourceTable& table, CommandCall& call,
                          std::optional<std::size_t> position) {
  auto node = target_node(table, call);
  if (!node) return Err{node.error()};
  auto items = item_refs(table, call, "items");
  if (!items) return Err{items.error()};
  std::size_t at = (*node)->children.size();
  if (position) at = *position;
  if (auto inserted = insert_menu_children(**node, std::move(*items), at); !inserted) {
    return Err{inserted.error()};
  }
  return Json(nullptr);
}

// For commands that have no effect here but must still succeed for the page.
Result<Json> answer_null(CommandCall&) {
  return Json(nullptr);
}

// Built once, on the first call. std::less<> lets a string_view be looked up without making a
// string of it. "popup" is not in the map, because it also needs the backend and the window and is
// answered later than the others.
const std::map<std::string, MenuCommand, std::less<>>& menu_commands() {
  static const std::map<std::string, MenuCommand, std::less<>> commands = {
      {"new",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         auto kind_name = arg_string(call, "kind");
         if (!kind_name) return Err{kind_name.error()};
         auto kind = parse_menu_kind(*kind_name);
         if (!kind) return Err{invalid_args_text("kind", call.name, kind.error())};
         auto options = arg_member(call, "options");
         if (!options) return Err{options.error()};
         // Options that are not given reach make_menu_node as a JSON null, not as an empty object.
         static const Json kNoOptions;
         auto node = make_menu_node(table, *kind, *options ? **options : kNoOptions);
         if (!node) return Err{node.error()};
         // The page gets a pair: the resource id that later calls pass as `rid`, and the item's
         // own id, which "get" looks for.
         return Json::array({(*node)->rid, (*node)->id});
       }},
      {"create_default",
       [](ResourceTable& table, CommandCall&) -> Result<Json> {
         auto node = make_default_menu(table);
         return Json::array({node->rid, node->id});
       }},
      {"append",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         return insert_items(table, call, std::nullopt);
       }},
      {"prepend",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         return insert_items(table, call, 0);
       }},
      {"insert",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         auto position = position_arg(call);
         // The position is checked before the node and the items are looked up, so with several
         // bad arguments this is the error reported.
         if (!position) return Err{position.error()};
         return insert_items(table, call, *position);
       }},
      {"remove",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         auto node = target_node(table, call);
         if (!node) return Err{node.error()};
         auto item = arg_member(call, "item");
         if (!item) return Err{item.error()};
         if (*item == nullptr) return Err{invalid_args_text("item", call.name, "missing")};
         // `item` is a reference of the same form as the entries of the `items` list, not a bare
         // resource id.
         auto child = find_menu_node(table, **item);
         if (!child) return Err{child.error()};
         if (auto removed = remove_menu_child(**node, **child); !removed) {
           return Err{removed.error()};
         }
         return Json(nullptr);
       }},
      {"remove_at",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         auto node = target_node(table, call);
         if (!node) return Err{node.error()};
         auto position = position_arg(call);
         if (!position) return Err{position.error()};
         auto removed = remove_menu_child_at(**node, *position);
         if (!removed) return Err{removed.error()};
         // Nothing removed is no error: the page gets null.
         if (!*removed) return Json(nullptr);
         // The removed node goes back to the page as a reference, in the form that "items" and
         // "get" use.
         return menu_node_ref(table, **removed);
       }},
      {"items",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         return with_node(table, call, [&table](MenuNode& node) -> Result<Json> {
           Json all = Json::array();
           for (const auto& child : node.children) all.push_back(menu_node_ref(table, *child));
           return all;
         });
       }},
      {"get",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         auto id = arg_string(call, "id");
         if (!id) return Err{id.error()};
         return with_node(table, call, [&](MenuNode& node) -> Result<Json> {
           auto found = find_menu_descendant(node, *id);
           // An id that is not found is answered with null rather than an error, so the page can
           // use this as a test.
           if (!found) return Json(nullptr);
           return menu_node_ref(table, *found);
         });
       }},
      {"text",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         return with_node(table, call,
                          [](MenuNode& node) -> Result<Json> { return Json(node.text); });
       }},
      {"set_text",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         auto text = arg_string(call, "text");
         if (!text) return Err{text.error()};
         return with_node(table, call, [&](MenuNode& node) -> Result<Json> {
           // Changes the node only; a later popup call describes the menu from its nodes again.
           node.text = *text;
           return Json(nullptr);
         });
       }},
      {"is_enabled",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         return with_node(table, call,
                          [](MenuNode& node) -> Result<Json> { return Json(node.enabled); });
       }},
      {"set_enabled",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         auto enabled = flag_arg(call, "enabled");
         if (!enabled) return Err{enabled.error()};
         return with_node(table, call, [&](MenuNode& node) -> Result<Json> {
           node.enabled = *enabled;
           return Json(nullptr);
         });
       }},
      {"is_checked",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         return with_node(table, call, [](MenuNode& node) -> Result<Json> {
           // The other kinds get an error instead of false, which would read like an unchecked
           // item.
           if (node.kind != MenuNode::Kind::Check) return Err{"only check items are checked"};
           return Json(node.checked);
         });
       }},
      {"set_checked",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         auto checked = flag_arg(call, "checked");
         if (!checked) return Err{checked.error()};
         return with_node(table, call, [&](MenuNode& node) -> Result<Json> {
           // Tested before the write, so a refused call leaves the node as it was.
           if (node.kind != MenuNode::Kind::Check) return Err{"only check items are checked"};
           node.checked = *checked;
           return Json(nullptr);
         });
       }},
      {"set_accelerator",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         auto accelerator = arg_optional_string(call, "accelerator");
         if (!accelerator) return Err{accelerator.error()};
         return with_node(table, call, [&](MenuNode& node) -> Result<Json> {
           // Replaces the old value also when none is given, which clears the accelerator. The
           // text is not parsed here, so one that names no key is stored without an error.
           node.accelerator = *accelerator;
           return Json(nullptr);
         });
       }},
      {"set_icon",
       [](ResourceTable& table, CommandCall& call) -> Result<Json> {
         // The toolkit's menus show no icons: the item stays as it is.
         return with_node(table, call, [](MenuNode&) -> Result<Json> { return Json(nullptr); });
       }},
      {"set_as_app_menu", [](ResourceTable&, CommandCall& call) { return answer_null(call); }},
      {"set_as_window_menu", [](ResourceTable&, CommandCall& call) { return answer_null(call); }},
      {"set_as_help_menu_for_nsapp",
       [](ResourceTable&, CommandCall& call) { return answer_null(call); }},
      {"set_as_windows_menu_for_nsapp",
       [](ResourceTable&, CommandCall& call) { return answer_null(call); }},
  };
  return commands;
}

}  // namespace

// Returns false only for a command that is not one of the menu's, with the responder untouched, so
// the caller may offer it elsewhere. True means that the call was answered here or, for a popup
// that was queued, will be answered by run_popup.
bool handle_menu_call(GtkBackend& backend, CommandCall& call, std::string_view command) {
  const auto found = menu_commands().find(command);
  // "popup" has to be named here, as it is missing from the map by design.
  if (found == menu_commands().end() && command != "popup") return false;
  auto window = calling_window(call);
  if (!window) {
    // A failure to find the window is also true to the caller: the command was ours, and its
    // answer is the rejection.
    call.responder.reject(Json(window.error()));
    return true;
  }
  ResourceTable& table = resources_of(**window);
  if (command == "popup") {
    auto started = popup(backend, table, **window, call);
    // Only a failure is answered here. The empty value of a success is dropped; sending it as well
    // would answer the call twice.
    if (!started) call.responder.reject(Json(started.error()));
    return true;
  }
  // `found` is valid at this point: the one command that gets past the first check without an
  // entry has returned above.
  answer(call, found->second(table, call));
  return true;
}

}  // namespace orvo::platform::gtk
