// The `webview` component. Every window holds exactly one webview, of the
// window's label, that fills the window's content area.
#include <string>

#include "platform/app_core.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_components.hpp"
#include "platform/gtk/gtk_resources.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace orvo::platform::gtk {
namespace {

// The webview named by `label`, else the caller's.
Result<std::shared_ptr<GtkWindowImpl>> target_webview(GtkBackend& backend,
                                                      const CommandCall& call) {
  auto label = arg_optional_string(call, "label");
  if (!label) return Err{label.error()};
  if (!*label) return calling_window(call);
  for (const auto& window : backend.live_windows()) {
    if (window->label() == **label) return window;
  }
  return Err{"webview not found"};
}

Result<Json> run(GtkBackend& backend, const CommandCall& call, std::string_view command) {
  if (command == "get_all_webviews") {
    Json all = Json::array();
    for (const auto& window : backend.live_windows()) {
      all.push_back(Json{{"label", window->label()}, {"windowLabel", window->label()}});
    }
    return all;
  }
  auto window = target_webview(backend, call);
  if (!window) return Err{window.error()};
  GtkWidget* view = GTK_WIDGET((*window)->webview());
  const int scale = gtk_widget_get_scale_factor(view);
  if (command == "webview_position") {
    // In device pixels, from the window's content origin.
    gint x = 0, y = 0;
    gtk_widget_translate_coordinates(view, GTK_WIDGET((*window)->gtk_window()), 0, 0, &x, &y);
    return Json{{"x", x * scale}, {"y", y * scale}};
  }
  if (command == "webview_size") {
    return Json{{"width", gtk_widget_get_allocated_width(view) * scale},
                {"height", gtk_widget_get_allocated_height(view) * scale}};
  }
#ifdef NDEBUG
  // Release builds offer no inspector.
  return Json(nullptr);
#else
  WebKitSettings* settings = webkit_web_view_get_settings((*window)->webview());
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector((*window)->webview());
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return Json(nullptr);
#endif
}

}  // namespace

bool handle_webview_call(GtkBackend& backend, CommandCall& call, std::string_view command) {
  if (command != "get_all_webviews" && command != "webview_position" && command != "webview_size" &&
      command != "internal_toggle_devtools") {
    return false;
  }
  answer(call, run(backend, call, command));
  return true;
}

}  // namespace orvo::platform::gtk
