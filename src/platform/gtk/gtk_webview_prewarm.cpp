#include "platform/gtk/gtk_webview_prewarm.hpp"

namespace orvo::platform::gtk {

WebKitSettings* new_web_settings() {
  WebKitSettings* settings = webkit_settings_new();
  // Software GL costs memory and first-paint time and buys nothing here.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return settings;
}

WebviewPrewarm::~WebviewPrewarm() {
  if (view_ == nullptr) return;
  g_signal_handler_disconnect(view_, load_handler_);
  g_object_unref(view_);
}

void WebviewPrewarm::start(WebKitWebContext* context) {
  if (started_ || context == nullptr) return;
  started_ = true;
  WebKitSettings* settings = new_web_settings();
  // A content manager of its own: the adopting window fills it.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_object_ref_sink(view_);
  load_handler_ =
      g_signal_connect(view_, "load-changed", G_CALLBACK(&WebviewPrewarm::on_load_changed), this);
  // Making the view starts the network process; the web process starts with
  // the first load. A blank page costs no network and leaves nothing behind
  // that the window's own page could see.
  blank_loading_ = true;
  webkit_web_view_load_uri(view_, "about:blank");
}

WebviewPrewarm::Taken WebviewPrewarm::take() {
  Taken taken{view_, blank_loading_};
  if (view_ != nullptr) g_signal_handler_disconnect(view_, load_handler_);
  view_ = nullptr;
  blank_loading_ = false;
  return taken;
}

void WebviewPrewarm::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<WebviewPrewarm*>(self)->blank_loading_ = false;
}

}  // namespace orvo::platform::gtk
