#include "platform/gtk/gtk_webview_prewarm.hpp"

namespace orvo::platform::gtk {

WebKitWebView* new_webview(WebKitWebContext* context, WebKitUserContentManager* content) {
  WebKitSettings* settings = webkit_settings_new();
  // Software GL costs memory and first-paint time and buys nothing here.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  return view;
}

WebviewPrewarm::~WebviewPrewarm() {
  if (view_ != nullptr) g_object_unref(view_);
}

void WebviewPrewarm::start(WebKitWebContext* context) {
  if (started_ || context == nullptr) return;
  started_ = true;
  // A content manager of its own: the adopting window fills it.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  view_ = new_webview(context, content);
  g_object_unref(content);
  g_object_ref_sink(view_);
  // Making the view starts the network process. A script run in the initial
  // empty document starts the web process, without a navigation: no load
  // events, no history, nothing the window's own page could see.
  webkit_web_view_evaluate_javascript(view_, "void 0;", -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

WebKitWebView* WebviewPrewarm::take() {
  WebKitWebView* view = view_;
  view_ = nullptr;
  return view;
}

}  // namespace orvo::platform::gtk
