// A bare WebKitGTK view: the baseline the shell's bridge is measured against.
//
// It loads a page of the sample server in a window of the shell's size, with
// the shell's web settings, and gives the page a stand-in `window.__ORVO__`
// whose invoke() posts the command name to a script-message handler with
// reply; the handler answers the text it got. The page's own "Bridge
// benchmark" then times the same loop it times in the shell, `rounds` times
// in a row. Each result line (the document title after "bench:") goes to
// standard output.
//
// Usage: bare_webview <url> [rounds]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kHandler = "bare";

constexpr const char* kStandIn = R"JS(
(function () {
  var handler = window.webkit.messageHandlers.bare;
  function invoke(name) { return handler.postMessage(String(name)); }
  window.__ORVO__ = Object.freeze({
    invoke: invoke,
    listen: function (event) {
      return invoke("listen").then(function () { return function () { return Promise.resolve(); }; });
    },
    emit: function (event) { return invoke("emit"); },
  });
})();
)JS";

// The page's benchmark starts once it has settled, as it does in the shell,
// where the benchmark clicks its button after the page reported ready.
constexpr guint kSettleMs = 1000;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  char* text = jsc_value_to_string(value);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  return TRUE;
}

int g_rounds_left = 1;

gboolean start_bench(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view),
                                      "document.getElementById('bench').click();", -1, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr) return;
  const char* found = std::strstr(title, "bench:");
  if (found == nullptr) return;
  std::printf("%s\n", found + std::strlen("bench:"));
  std::fflush(stdout);
  if (--g_rounds_left <= 0) {
    gtk_main_quit();
    return;
  }
  g_timeout_add(kSettleMs, start_bench, view);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) g_timeout_add(kSettleMs, start_bench, view);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: bare_webview <url> [rounds]\n");
    return 2;
  }
  if (argc == 3) g_rounds_left = std::atoi(argv[2]);
  gtk_init(&argc, &argv);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kStandIn, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler,
                                                                         nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
