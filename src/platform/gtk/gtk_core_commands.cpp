// The framework's own components that pages call: window, event, app and
// the image component's host here, the others routed to their own files.
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "platform/app_core.hpp"
#include "platform/components/image/image_commands.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_bridge.hpp"
#include "platform/gtk/gtk_components.hpp"
#include "platform/gtk/gtk_resources.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace orvo::platform::gtk {
namespace {

// Wraps an Image so that it can sit in a window's resource table under a number. GtkImageHost and
// image_of both look it up by this type.
struct ImageResource : Resource {
  Image image;
};

// The page's images are resources of its webview's table.
class GtkImageHost : public components::image::ImageHost {
 public:
  // Holds the window strongly, so its resource table stays valid for as long as this host exists.
  explicit GtkImageHost(std::shared_ptr<GtkWindowImpl> window) : window_(std::move(window)) {}

  // The returned number is what the page later passes back as the image's resource id.
  std::uint32_t keep(Image image) override {
    auto resource = std::make_shared<ImageResource>();
    resource->image = std::move(image);
    return resources_of(*window_).add(std::move(resource));
  }
  // Points into the stored resource and copies nothing, so the pointer is good only while the
  // table still holds that resource. Use image_of for a copy that outlasts it.
  Result<const Image*> image(std::uint32_t rid) override {
    auto image = resources_of(*window_).get<ImageResource>(rid);
    if (!image) return Err{image.error()};
    return &(*image)->image;
  }
  // For work that finishes after the call: the function returned holds the window only weakly and
  // builds a fresh host when it is needed. It yields nullptr once the window is gone or destroyed,
  // so its caller must check.
  std::function<std::shared_ptr<ImageHost>()> later() override {
    return [window = std::weak_ptr<GtkWindowImpl>(window_)]() -> std::shared_ptr<ImageHost> {
      auto target = window.lock();
      if (!target || target->destroyed()) return nullptr;
      return std::make_shared<GtkImageHost>(std::move(target));
    };
  }

 private:
  std::shared_ptr<GtkWindowImpl> window_;
};

using Window = std::shared_ptr<GtkWindowImpl>;

// The window a command acts on: the one named by `label`, else the caller's.
Result<Window> target_window(GtkBackend& backend, const CommandCall& call) {
  // A label argument wins over the calling window. If it cannot be read, the call fails instead of
  // falling back to the caller's window.
  auto label = arg_optional_string(call, "label");
  if (!label) return Err{label.error()};
  std::shared_ptr<WindowImpl> impl;
  if (*label) {
    auto found = backend.core().find_window(**label);
    if (!found) return Err{"window not found"};
    impl = found->impl();
  } else if (call.window) {
    impl = call.window->impl();
  }
  // The cast gives null both for a null pointer, as when there is neither a label nor a calling
  // window, and for another kind of window. A destroyed window gets the same error as one that
  // never existed.
  auto window = std::dynamic_pointer_cast<GtkWindowImpl>(impl);
  if (!window || window->destroyed()) return Err{"window not found"};
  return window;
}

Json size_json(double width, double height) {
  return Json{{"width", width}, {"height", height}};
}
Json position_json(double x, double y) {
  return Json{{"x", x}, {"y", y}};
}

// GDK reports geometry in logical pixels, while pages get physical ones, hence the factor on every
// length and offset. A 1920 by 1080 area at scale 2 is reported as 3840 by 2160. A null monitor
// becomes JSON null, so callers need not test for it.
Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area, work;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK may not know the model, and the string belongs to the monitor, so it is copied into the
  // JSON and not freed.
  const char* model = gdk_monitor_get_model(monitor);
  Json json;
  json["name"] = model != nullptr ? Json(model) : Json(nullptr);
  json["size"] = size_json(area.width * scale, area.height * scale);
  json["position"] = position_json(area.x * scale, area.y * scale);
  json["workArea"] = {{"position", position_json(work.x * scale, work.y * scale)},
                      {"size", size_json(work.width * scale, work.height * scale)}};
  json["scaleFactor"] = scale;
  return json;
}

// Returns a pointer borrowed from GDK, which must not be released, or null when there is no
// display, seat or pointer.
GdkDevice* pointer_device() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

// A move by the pointer, as the window's own title bar would start it. It
// only starts while the primary button is still down.
void start_dragging(GtkWindowImpl& window) {
  GdkDevice* pointer = pointer_device();
  // Null until the window is realized; without a native window there is nothing to drag.
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
  if (pointer == nullptr || native == nullptr) return;
  GdkModifierType mask{};
  // The button state is read now because the page's request arrives some time after the press. If
  // the button were already up, the move would begin with no release left to end it.
  gdk_window_get_device_position(native, pointer, nullptr, nullptr, &mask);
  if ((mask & GDK_BUTTON1_MASK) == 0) return;
  gint x = 0, y = 0;
  // A second query, because the move needs the position relative to the screen, while the one
  // above is relative to the window.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window.gtk_window(), GDK_BUTTON_PRIMARY, x, y,
                             gtk_get_current_event_time());
}

// A theme set on the window itself wins. Otherwise the toolkit's process-wide preference decides,
// and without a settings object the answer is "light".
std::string effective_theme(const GtkWindowImpl& window) {
  if (window.theme()) return *window.theme() == Theme::Dark ? "dark" : "light";
  gboolean dark = FALSE;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  }
  return dark ? "dark" : "light";
}

using WindowCommand = std::function<Result<Json>(GtkBackend&, GtkWindowImpl&, const CommandCall&)>;

// Built once, on first use. std::less<> allows a lookup by string_view without making a
// std::string. Commands with nothing to report return JSON null, and an Err from any of them
// becomes a rejection in handle_window_call.
const std::map<std::string, WindowCommand, std::less<>>& window_commands() {
  static const std::map<std::string, WindowCommand, std::less<>> commands = {
      {"minimize",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         // This only asks the window manager, so the call is answered before the window has
         // actually been minimized.
         gtk_window_iconify(w.gtk_window());
         return Json(nullptr);
       }},
      {"toggle_maximize",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         w.toggle_maximize();
         return Json(nullptr);
       }},
      {"internal_toggle_maximize",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         // The same action as toggle_maximize, under a second name that pages may call.
         w.toggle_maximize();
         return Json(nullptr);
       }},
      {"start_dragging",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         // Answers null whether or not a drag began, so the page cannot tell from the result that
         // the button was already up.
         start_dragging(w);
         return Json(nullptr);
       }},
      {"close",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         w.request_close();
         return Json(nullptr);
       }},
      {"is_maximized",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         return Json(w.maximized());
       }},
      {"is_minimized",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         return Json(w.minimized());
       }},
      {"is_visible",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         // gboolean is an int, so the comparison is what makes the JSON value true or false and
         // not 1 or 0.
         return Json(gtk_widget_get_visible(GTK_WIDGET(w.gtk_window())) != FALSE);
       }},
      {"is_focused",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         return Json(w.has_focus());
       }},
      {"is_decorated",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         return Json(w.decorated());
       }},
      {"is_resizable",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         return Json(w.resizable());
       }},
      {"is_maximizable",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         // A window counts as maximizable exactly when it is resizable.
         return Json(w.resizable());
       }},
      {"is_minimizable",
       [](GtkBackend&, GtkWindowImpl&, const CommandCall&) -> Result<Json> { return Json(true); }},
      {"is_closable",
       [](GtkBackend&, GtkWindowImpl&, const CommandCall&) -> Result<Json> { return Json(true); }},
      {"is_enabled",
       [](GtkBackend&, GtkWindowImpl&, const CommandCall&) -> Result<Json> { return Json(true); }},
      {"is_fullscreen",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         // The state flags belong to the native window, which exists only after the window is
         // realized; before that the answer is false.
         GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
         return Json(native != nullptr &&
                     (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
       }},
      {"is_always_on_top",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
         return Json(native != nullptr &&
                     (gdk_window_get_state(native) & GDK_WINDOW_STATE_ABOVE) != 0);
       }},
      {"title",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         const char* title = gtk_window_get_title(w.gtk_window());
         // GTK returns null for a window without a title, and pages get an empty text for it.
         return Json(title != nullptr ? title : "");
       }},
      {"theme",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         return Json(effective_theme(w));
       }},
      {"scale_factor",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         return Json(gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window())));
       }},
      {"inner_size",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         // GTK sizes are logical pixels: an 800 by 600 window at scale 2 is reported as 1600 by
         // 1200, the same unit as the monitor sizes.
         const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()));
         gint width = 0, height = 0;
         gtk_window_get_size(w.gtk_window(), &width, &height);
         return size_json(width * scale, height * scale);
       }},
      {"outer_size",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()));
         GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
         // The frame extents include the window manager's title bar and borders, which inner_size
         // leaves out. They stay zero while there is no native window.
         GdkRectangle frame{0, 0, 0, 0};
         if (native != nullptr) gdk_window_get_frame_extents(native, &frame);
         return size_json(frame.width * scale, frame.height * scale);
       }},
      {"inner_position",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()));
         GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
         gint x = 0, y = 0;
         // The origin is the top left corner of the native window itself in screen coordinates,
         // whereas outer_position starts at the frame around it.
         if (native != nullptr) gdk_window_get_origin(native, &x, &y);
         return position_json(x * scale, y * scale);
       }},
      {"outer_position",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()));
         GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
         GdkRectangle frame{0, 0, 0, 0};
         if (native != nullptr) gdk_window_get_frame_extents(native, &frame);
         return position_json(frame.x * scale, frame.y * scale);
       }},
      {"current_monitor",
       [](GtkBackend&, GtkWindowImpl& w, const CommandCall&) -> Result<Json> {
         GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
         GdkDisplay* display = gdk_display_get_default();
         if (native == nullptr || display == nullptr) return Json(nullptr);
         return monitor_json(gdk_display_get_monitor_at_window(display, native));
       }},
      {"primary_monitor",
       [](GtkBackend&, GtkWindowImpl&, const CommandCall&) -> Result<Json> {
         GdkDisplay* display = gdk_display_get_default();
         if (display == nullptr) return Json(nullptr);
         GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
         // Not every display names a primary monitor, so the first one stands in. With no monitors
         // at all, the pointer stays null and the page receives null.
         if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
           monitor = gdk_display_get_monitor(display, 0);
         }
         return monitor_json(monitor);
       }},
      {"available_monitors",
       [](GtkBackend&, GtkWindowImpl&, const CommandCall&) -> Result<Json> {
         // Without a display the page gets an empty list, not an error.
         Json all = Json::array();
         GdkDisplay* display = gdk_display_get_default();
         if (display == nullptr) return all;
         for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
           all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
         }
         return all;
       }},
      {"monitor_from_point",
       [](GtkBackend&, GtkWindowImpl&, const CommandCall& call) -> Result<Json> {
         auto x = arg_member(call, "x");
         auto y = arg_member(call, "y");
         if (!x) return Err{x.error()};
         if (!y) return Err{y.error()};
         // A missing member comes back as a null pointer and is reported in the same way as a
         // value that is not a number.
         if (*x == nullptr || !(*x)->is_number()) {
           return Err{invalid_args_text("x", call.name, "expected a number")};
         }
         if (*y == nullptr || !(*y)->is_number()) {
           return Err{invalid_args_text("y", call.name, "expected a number")};
         }
         GdkDisplay* display = gdk_display_get_default();
         if (display == nullptr) return Json(nullptr);
         // Fractions are cut off toward zero, so 1919.7 is looked up as 1919.
         const int px = static_cast<int>((*x)->get<double>());
         const int py = static_cast<int>((*y)->get<double>());
         for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
           GdkMonitor* monitor = gdk_display_get_monitor(display, i);
           GdkRectangle area;
           gdk_monitor_get_geometry(monitor, &area);
           const int scale = gdk_monitor_get_scale_factor(monitor);
           // The point is compared in physical pixels, the unit monitor_json reports. The right
           // and bottom edges are excluded: a monitor at x 0, 1920 wide at scale 1, covers 0 to
           // 1919, and 1920 falls to its neighbour. Where monitors overlap, the first one listed
           // wins.
           if (px >= area.x * scale && py >= area.y * scale && px < (area.x + area.width) * scale &&
               py < (area.y + area.height) * scale) {
             return monitor_json(monitor);
           }
         }
         // A point outside every monitor is a normal result, so the page gets null and not an
         // error.
         return Json(nullptr);
       }},
      {"cursor_position",
       [](GtkBackend&, GtkWindowImpl&, const CommandCall&) -> Result<Json> {
         // Both values stay 0 when there is no pointer device.
         gint x = 0, y = 0;
         if (GdkDevice* pointer = pointer_device())
           gdk_device_get_position(pointer, nullptr, &x, &y);
         return position_json(x, y);
       }},
      {"get_all_windows",
       [](GtkBackend& backend, GtkWindowImpl&, const CommandCall&) -> Result<Json> {
         Json labels = Json::array();
         for (const auto& window : backend.core().windows()) labels.push_back(window.label());
         return labels;
       }},
      {"activity_name",
       [](GtkBackend&, GtkWindowImpl&, const CommandCall&) -> Result<Json> {
         // The command is listed so that the caller gets this text; leaving it out would make
         // handle_window_call report the name as not its own.
         return Err{"activity_name is not available on this platform"};
       }},
      {"scene_identifier",
       [](GtkBackend&, GtkWindowImpl&, const CommandCall&) -> Result<Json> {
         return Err{"scene_identifier is not available on this platform"};
       }},
  };
  return commands;
}

bool handle_window_call(GtkBackend& backend, CommandCall& call, std::string_view command) {
  // False leaves the responder unused, so that another handler can still answer. From here on
  // every path answers exactly once and returns true.
  const auto found = window_commands().find(command);
  if (found == window_commands().end()) return false;
  // A live window is required even for commands that ignore it, such as primary_monitor, so an
  // unknown label is rejected for every command in the table.
  auto window = target_window(backend, call);
  if (!window) {
    call.responder.reject(Json(window.error()));
    return true;
  }
  auto answer = found->second(backend, **window, call);
  if (answer) {
    call.responder.resolve(std::move(answer.value()));
  } else {
    call.responder.reject(Json(answer.error()));
  }
  return true;
}

// All four event commands take their name through this check, so the listener tables filled here
// never gain a key outside the allowed characters.
Result<std::string> event_name_arg(const CommandCall& call) {
  auto event = arg_string(call, "event");
  if (!event) return Err{event.error()};
  if (!is_valid_event_name(*event)) {
    return Err{invalid_args_text("event", call.name,
                                 "Event name must include only alphanumeric characters, `-`, "
                                 "`/`, `:` and `_`.")};
  }
  return event;
}

// Accepts only non-negative whole numbers: 3 passes, while -1, 1.5 and the text "3" are refused.
Result<std::uint64_t> id_arg(const CommandCall& call, std::string_view key) {
  auto member = arg_member(call, key);
  if (!member) return Err{member.error()};
  if (*member == nullptr || !(*member)->is_number_unsigned()) {
    return Err{invalid_args_text(key, call.name, "expected an unsigned integer")};
  }
  return (*member)->get<std::uint64_t>();
}

// An absent or unreadable payload becomes null and is not an error, so an event can be sent
// without one.
Json payload_arg(const CommandCall& call) {
  auto member = arg_member(call, "payload");
  if (!member || *member == nullptr) return Json(nullptr);
  return **member;
}

// The label an emit_to call names: a text, or an object with a `label`;
// nullopt for every window (no target, or one without a label).
Result<std::optional<std::string>> target_label(const CommandCall& call) {
  // "main" names that one window. {"kind":"Any"} has no label and therefore means every window, as
  // does a missing target. A bare number such as 5 is an error.
  auto member = arg_member(call, "target");
  if (!member) return Err{member.error()};
  if (*member == nullptr || (*member)->is_null()) return std::optional<std::string>();
  const Json& target = **member;
  if (target.is_string()) return std::optional<std::string>(target.get<std::string>());
  if (!target.is_object()) {
    return Err{invalid_args_text("target", call.name,
                                 "invalid type: " + describe_json_value(target) +
                                     ", expected a label or an object with a label")};
  }
  const auto label = target.find("label");
  if (label == target.end() || label->is_null()) return std::optional<std::string>();
  if (!label->is_string()) {
    return Err{
        invalid_args_text("target", call.name,
                          "invalid type: " + describe_json_value(*label) + ", expected a string")};
  }
  return std::optional<std::string>(label->get<std::string>());
}

bool handle_event_call(GtkBackend& backend, CommandCall& call, std::string_view command) {
  // Only defined here and run further down, after the command name has been checked. That is why
  // its last part can handle emit_to without testing for it.
  auto answer = [&]() -> Result<Json> {
    if (command == "listen") {
      auto event = event_name_arg(call);
      if (!event) return Err{event.error()};
      auto handler = id_arg(call, "handler");
      if (!handler) return Err{handler.error()};
      auto window = target_window(backend, call);
      if (!window) return Err{window.error()};
      (*window)->listeners()[*event].insert(*handler);
      // The handler number the page chose doubles as the event id. The page sends it back as
      // eventId, and unlisten erases that same number.
      return Json(*handler);
    }
    if (command == "unlisten") {
      auto event = event_name_arg(call);
      if (!event) return Err{event.error()};
      auto id = id_arg(call, "eventId");
      if (!id) return Err{id.error()};
      auto window = target_window(backend, call);
      if (!window) return Err{window.error()};
      auto& listeners = (*window)->listeners();
      // Uses find because operator[] would add an entry for an event nobody listens to. Removing
      // an unknown id, or the same id twice, succeeds without effect.
      if (auto found = listeners.find(*event); found != listeners.end()) found->second.erase(*id);
      return Json(nullptr);
    }
    if (command == "emit") {
      auto event = event_name_arg(call);
      if (!event) return Err{event.error()};
      if (auto sent = backend.emit(*event, payload_arg(call)); !sent) return Err{sent.error()};
      return Json(nullptr);
    }
    auto event = event_name_arg(call);
    if (!event) return Err{event.error()};
    auto label = target_label(call);
    if (!label) return Err{label.error()};
    // The list is a copy holding shared pointers, so every window in it stays valid throughout the
    // loop. A label that matches no window is not an error: the call still resolves with null.
    for (const auto& window : backend.live_windows()) {
      if (!*label || window->label() == **label) {
        deliver_event(*window, *event, payload_arg(call));
      }
    }
    return Json(nullptr);
  };
  // Must come before the lambda runs, since any other name would fall through to its last part and
  // be sent as emit_to.
  if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") {
    return false;
  }
  auto result = answer();
  if (result) {
    call.responder.resolve(std::move(result.value()));
  } else {
    call.responder.reject(Json(result.error()));
  }
  return true;
}

// Answers from the application's fixed identity without needing a window. An unknown name returns
// false before the responder is used.
bool handle_app_call(GtkBackend& backend, CommandCall& call, std::string_view command) {
  const AppIdentity& identity = backend.core().context().identity;
  if (command == "version" || command == "platform_version") {
    // The platform layer ships with the application and shares its version.
    call.responder.resolve(Json(identity.version));
  } else if (command == "name") {
    call.responder.resolve(Json(identity.product_name));
  } else if (command == "identifier") {
    call.responder.resolve(Json(identity.identifier));
  } else if (command == "bundle_type") {
    call.responder.resolve(Json(nullptr));  // not run from an installer's package format
  } else if (command == "supports_multiple_windows") {
    call.responder.resolve(Json(true));
  } else if (command == "register_listener" || command == "remove_listener") {
    call.responder.resolve(Json(nullptr));  // no application-level page events on this desktop
  } else {
    return false;
  }
  return true;
}

}  // namespace

// For "plugin:window|title" the component is "window" and the command "title". False means that
// nothing here has answered, either because the component is unknown or because its handler does
// not know the command.
bool handle_core_call(GtkBackend& backend, CommandCall& call, std::string_view component,
                      std::string_view command) {
  if (component == "window") return handle_window_call(backend, call, command);
  if (component == "event") return handle_event_call(backend, call, command);
  if (component == "app") return handle_app_call(backend, call, command);
  if (component == "menu") return handle_menu_call(backend, call, command);
  if (component == "path") return handle_path_call(backend, call, command);
  if (component == "webview") return handle_webview_call(backend, call, command);
  if (component == "image") return handle_image_call(backend, call, command);
  if (component == "tray") return handle_tray_call(backend, call, command);
  if (component == "resources") return handle_resources_call(backend, call, command);
  return false;
}

bool handle_image_call(GtkBackend&, CommandCall& call, std::string_view command) {
  if (!components::image::is_image_command(command)) return false;
  // Images belong to the calling window's table, so a label argument plays no part here, unlike in
  // the window commands.
  auto window = calling_window(call);
  if (!window) {
    call.responder.reject(Json(window.error()));
    return true;
  }
  // This host lives on the stack and ends with the call, so work that finishes afterwards has to
  // get its own through later() and must not keep a reference to this one.
  GtkImageHost images{*window};
  components::image::run_image_command(images, call, command);
  return true;
}

Result<Image> image_of(const ResourceTable& table, std::uint32_t rid) {
  auto image = table.get<ImageResource>(rid);
  if (!image) return Err{image.error()};
  // Returns a copy, so the caller may keep the image after its resource has been removed from the
  // table.
  return (*image)->image;
}

}  // namespace orvo::platform::gtk
