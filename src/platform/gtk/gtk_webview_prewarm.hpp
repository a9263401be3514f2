#pragma once
// A webview made before the first window exists, so that the engine's web
// and network processes start while the program waits for something else;
// the first window then adopts it instead of making its own.

#include "platform/gtk/gtk_common.hpp"

namespace orvo::platform::gtk {

// A webview on the context, showing the content manager's scripts, with the
// settings every webview of the program gets; the reference is floating.
WebKitWebView* new_webview(WebKitWebContext* context, WebKitUserContentManager* content);

class WebviewPrewarm {
 public:
  WebviewPrewarm() = default;
  WebviewPrewarm(const WebviewPrewarm&) = delete;
  WebviewPrewarm& operator=(const WebviewPrewarm&) = delete;
  ~WebviewPrewarm();

  // Makes the view on the context and has its processes started. Main
  // thread; once, later calls do nothing.
  void start(WebKitWebContext* context);

  // Hands the view over (an owned reference), once; nullptr when none was
  // made. Main thread.
  WebKitWebView* take();

 private:
  WebKitWebView* view_ = nullptr;
  bool started_ = false;
};

}  // namespace orvo::platform::gtk
