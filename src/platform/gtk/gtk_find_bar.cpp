/*
 * Builds the bar's widgets on an overlay and drives WebKit's find controller from its entry. A
 * change of the entry's text runs search(), which asks the engine to highlight and, apart from
 * that, to count. The count comes back later through on_counted or on_not_found, which store it in
 * state_ and rewrite the label. step() moves state_ and the engine's selection together, so the
 * label follows without asking the engine again. Closing ends the engine's search but leaves the
 * entry's text, which open() searches for again.
 */
#include "platform/gtk/gtk_find_bar.hpp"

namespace orvo::platform::gtk {
namespace {

constexpr const char* kBarCss =
    ".orvo-find-bar { background-color: @theme_bg_color; border: 1px solid @borders;"
    " border-top: none; border-radius: 0 0 6px 6px; padding: 4px 6px; }"
    ".orvo-find-bar label { min-width: 6em; }";

constexpr guint32 kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

}  // namespace

FindBar::FindBar(WebKitWebView* webview, GtkWidget* bar, GtkWidget* entry, GtkWidget* label)
    : webview_(webview),
      controller_(
          WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(webview)))),
      bar_(GTK_WIDGET(g_object_ref(bar))),
      entry_(GTK_WIDGET(g_object_ref(entry))),
      label_(GTK_WIDGET(g_object_ref(label))) {}

FindBar::~FindBar() {
  // The overlay can keep the entry alive, and the webview its controller, after the bar is gone.
  // Without these two calls their signals would reach the handlers with a freed pointer.
  g_signal_handlers_disconnect_by_data(controller_.get(), this);
  g_signal_handlers_disconnect_by_data(entry_.get(), this);
}

std::unique_ptr<FindBar> FindBar::create(WebKitWebView* webview, GtkOverlay* overlay) {
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkStyleContext* style = gtk_widget_get_style_context(bar);
  gtk_style_context_add_class(style, "orvo-find-bar");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kBarCss, -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 24);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Find in page");
  GtkWidget* label = gtk_label_new("");
  // A provider added to one widget's style context does not reach its children, so the label needs
  // it as well for the min-width rule to apply.
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // What a screen reader says of them.
  atk_object_set_name(gtk_widget_get_accessible(entry), "Find in page");
  atk_object_set_name(gtk_widget_get_accessible(bar), "Find bar");
  gtk_box_pack_start(GTK_BOX(bar), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), label, FALSE, FALSE, 0);
  gtk_widget_set_halign(bar, GTK_ALIGN_END);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_widget_set_margin_end(bar, 16);
  // open() shows only the bar itself, and a show-all stops at the bar, so its children are made
  // visible here.
  gtk_widget_show(entry);
  gtk_widget_show(label);
  // Shown only on demand, whatever shows the overlay's children.
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_overlay_add_overlay(overlay, bar);

  std::unique_ptr<FindBar> self(new FindBar(webview, bar, entry, label));
  // The handlers get the FindBar as their data, so they can be connected only once it exists. The
  // destructor disconnects by this same pointer.
  g_signal_connect(entry, "changed", G_CALLBACK(&FindBar::on_changed), self.get());
  g_signal_connect(entry, "key-press-event", G_CALLBACK(&FindBar::on_entry_key), self.get());
  g_signal_connect(self->controller_.get(), "counted-matches", G_CALLBACK(&FindBar::on_counted),
                   self.get());
  g_signal_connect(self->controller_.get(), "failed-to-find-text",
                   G_CALLBACK(&FindBar::on_not_found), self.get());
  return self;
}

void FindBar::open() {
  // Read before the show call, after which it would be true in any case. On a bar that is already
  // open only the focus moves, and the current match stays.
  const bool was_open = gtk_widget_get_visible(bar_.get()) != FALSE;
  gtk_widget_show(bar_.get());
  gtk_widget_grab_focus(entry_.get());
  if (was_open) return;
  // The highlight went when the bar closed: find the text again.
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_.get()));
  if (text != nullptr && text[0] != '\0') search(text);
}

void FindBar::step(bool forward) {
  if (gtk_widget_get_visible(bar_.get()) == FALSE) {
    // Opening searches again and so selects the first match; a further step here would skip it.
    open();
    return;
  }
  // With no counted matches neither the state nor the engine moves, so the two cannot drift apart.
  if (state_.matches() == 0) return;
  if (forward) {
    state_.next();
    webkit_find_controller_search_next(controller_.get());
  } else {
    state_.previous();
    webkit_find_controller_search_previous(controller_.get());
  }
  show_label();
}

void FindBar::close() {
  // Closing a hidden bar must not pull the focus to the page.
  if (gtk_widget_get_visible(bar_.get()) == FALSE) return;
  gtk_widget_hide(bar_.get());
  webkit_find_controller_search_finish(controller_.get());
  gtk_widget_grab_focus(GTK_WIDGET(webview_));
}

void FindBar::search(const std::string& text) {
  state_.search(text);
  if (text.empty()) {
    webkit_find_controller_search_finish(controller_.get());
  } else {
    // Only a text that is not empty is kept, so searched() stays true after the user clears the
    // entry.
    last_text_ = text;
    // The search selects and shows the first match; found-text counts
    // only the match each step moves to, so the count is asked apart.
    webkit_find_controller_search(controller_.get(), text.c_str(), kFindOptions,
                                  components::kMaxFindMatches);
    webkit_find_controller_count_matches(controller_.get(), text.c_str(), kFindOptions,
                                         components::kMaxFindMatches);
  }
  show_label();
}

void FindBar::show_label() {
  gtk_label_set_text(GTK_LABEL(label_.get()), state_.label().c_str());
}

void FindBar::on_changed(GtkEditable*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  const char* text = gtk_entry_get_text(GTK_ENTRY(self->entry_.get()));
  self->search(text != nullptr ? text : "");
}

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
  switch (event->keyval) {
    case GDK_KEY_Escape:
      self->close();
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_F3:
      // Shift turns the direction round: Enter or F3 steps forward, Shift+Enter or Shift+F3 back.
      self->step(!shift);
      return TRUE;
    default:
      return FALSE;
  }
}

void FindBar::on_counted(WebKitFindController*, guint matches, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  if (self->state_.text().empty()) return;  // a search that was cleared since
  self->state_.counted(matches);
  self->show_label();
}

void FindBar::on_not_found(WebKitFindController*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  if (self->state_.text().empty()) return;
  // This signal carries no count, so zero is stored for the label to show.
  self->state_.counted(0);
  self->show_label();
}

}  // namespace orvo::platform::gtk
