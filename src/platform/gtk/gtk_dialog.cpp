/*
 * Shows a message with a single OK button and reports how it was dismissed, without blocking the
 * caller. The close callback travels in a heap box attached to the dialog's response signal; the
 * handler takes the box back, destroys the dialog and then calls the callback.
 */
#include "platform/gtk/gtk_dialog.hpp"

#include <memory>
#include <utility>

#include "platform/app_core.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace orvo::platform::gtk {
namespace {

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Info:
      return GTK_MESSAGE_INFO;
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
  }
  // Covers a value outside the enumerators, which the switch lets through.
  return GTK_MESSAGE_INFO;
}

struct DialogClose {
  std::function<void(bool)> on_close;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogClose> close(static_cast<DialogClose*>(data));
  // The box is about to be freed, so no handler may keep a pointer to it.
  g_signal_handlers_disconnect_by_data(dialog, data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // The callback may be empty, and calling an empty std::function throws.
  if (close->on_close) close->on_close(response == GTK_RESPONSE_OK);
}

}  // namespace

void show_gtk_message_dialog(GtkBackend& backend, const MessageDialog& dialog,
                             std::function<void(bool)> on_close) {
  // The message goes through "%s", so a percent sign in it is shown as text.
  GtkWidget* widget = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, message_type(dialog.kind),
                                             GTK_BUTTONS_OK, "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);
  if (const auto& icon = backend.core().context().default_window_icon) {
    if (GdkPixbuf* pixbuf = pixbuf_from_image(*icon)) {
      gtk_window_set_icon(GTK_WINDOW(widget), pixbuf);
      // The window holds its own reference to the icon.
      g_object_unref(pixbuf);
    }
  }
  // Closing the dialog by its frame or Escape also ends up as a response.
  g_signal_connect(widget, "response", G_CALLBACK(on_response),
                   new DialogClose{std::move(on_close)});
  gtk_widget_show_all(widget);
  gtk_window_present(GTK_WINDOW(widget));
}

}  // namespace orvo::platform::gtk
