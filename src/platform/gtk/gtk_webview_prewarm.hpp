#pragma once
// A webview made before the first window exists, so that the engine's web
// and network processes start while the program waits for something else;
// the first window then adopts it instead of making its own.

#include "platform/gtk/gtk_common.hpp"

namespace orvo::platform::gtk {

// The settings every webview of the program gets.
WebKitSettings* new_web_settings();

class WebviewPrewarm {
 public:
  WebviewPrewarm() = default;
  WebviewPrewarm(const WebviewPrewarm&) = delete;
  WebviewPrewarm& operator=(const WebviewPrewarm&) = delete;
  ~WebviewPrewarm();

  // Makes the view on the context and loads a blank page into it, which
  // launches the processes. Main thread; once, later calls do nothing.
  void start(WebKitWebContext* context);

  struct Taken {
    WebKitWebView* view = nullptr;  // an owned reference; nullptr: none was made
    // The blank page's load events are still to come, ending with
    // WEBKIT_LOAD_FINISHED.
    bool blank_loading = false;
  };
  // Hands the view over, once. Main thread.
  Taken take();

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  WebKitWebView* view_ = nullptr;
  gulong load_handler_ = 0;
  bool started_ = false;
  bool blank_loading_ = false;
};

}  // namespace orvo::platform::gtk
