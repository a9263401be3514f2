#pragma once
// The find bar: a small toolkit bar over the page's top-right corner that
// finds text with the engine's find controller, case-insensitive and
// wrapping, and shows "n of m" or "no matches". Main thread.
//
// Lifetime: its owner frees it with the webview. The widgets belong to the
// overlay it was added to; the bar holds references to them and to the
// find controller, so it can leave their signals whichever goes first.

#include <memory>
#include <string>

#include "platform/components/page/find_state.hpp"
#include "platform/gtk/gtk_common.hpp"

namespace orvo::platform::gtk {

class FindBar {
 public:
  // Adds the (hidden) bar to the overlay above the webview.
  static std::unique_ptr<FindBar> create(WebKitWebView* webview, GtkOverlay* overlay);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // Shows the bar with the focus in its entry and finds its text again.
  void open();
  // Moves to the next (or previous) match, opening the bar first.
  void step(bool forward);
  // Hides the bar, clears the highlight and gives the focus to the page.
  void close();
  // Something was searched for: F3 means find again.
  bool searched() const { return !last_text_.empty(); }

 private:
  FindBar(WebKitWebView* webview, GtkWidget* bar, GtkWidget* entry, GtkWidget* label);
  void search(const std::string& text);
  void show_label();

  static void on_changed(GtkEditable*, gpointer self);
  static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_counted(WebKitFindController*, guint matches, gpointer self);
  static void on_not_found(WebKitFindController*, gpointer self);

  WebKitWebView* webview_;  // outlives the bar
  GRef<WebKitFindController> controller_;
  GRef<GtkWidget> bar_;
  GRef<GtkWidget> entry_;
  GRef<GtkWidget> label_;
  components::FindState state_;
  std::string last_text_;
};

}  // namespace orvo::platform::gtk
