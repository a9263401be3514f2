// The clipboard plugin: text in and out, and images out, through the
// toolkit's clipboard (answered when the clipboard's owner has replied).
#include <memory>
#include <utility>

#include "platform/gtk/gtk_common.hpp"
#include "platform/gtk/gtk_plugins.hpp"

namespace orvo::platform::gtk {
namespace {

// A heap box that carries the responder through GTK's untyped user data pointer.
// handle_clipboard_call allocates one per read and the callback that gets it frees it.
struct PendingRead {
  Responder responder;
};

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  // Taking ownership first means the box is freed on both the resolve and the reject path.
  std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
  if (text == nullptr) {
    pending->responder.reject(Json("the clipboard holds no text"));
  } else {
    pending->responder.resolve(Json(text));
  }
}

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
  if (pixbuf == nullptr) {
    pending->responder.reject(Json("the clipboard holds no image"));
    return;
  }
  // Adding alpha gives a new pixbuf with four bytes per pixel whatever the source had, so the loop
  // below can count on RGBA. The copy is ours and is released after the loop.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  Json bytes = Json::array();
  for (int row = 0; row < height; ++row) {
    // Copies only width * 4 bytes of each row and steps by stride, so row padding never reaches
    // the page. A 2x1 image gives 8 numbers.
    for (int i = 0; i < width * 4; ++i) bytes.push_back(pixels[row * stride + i]);
  }
  g_object_unref(rgba);
  pending->responder.resolve(
      Json{{"width", width}, {"height", height}, {"rgba", std::move(bytes)}});
}

}  // namespace

bool handle_clipboard_call(std::string_view command, CommandCall& call) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (command == "read_text") {
    gtk_clipboard_request_text(clipboard, on_text, new PendingRead{call.responder});
    return true;
  }
  if (command == "read_image") {
    gtk_clipboard_request_image(clipboard, on_image, new PendingRead{call.responder});
    return true;
  }
  if (command == "write_text") {
    auto text = arg_string(call, "text");
    if (!text) {
      call.responder.reject(Json(text.error()));
      return true;
    }
    gtk_clipboard_set_text(clipboard, text->c_str(), static_cast<gint>(text->size()));
    // Asks for the text to be kept by the desktop's clipboard manager, so it can outlive this
    // process.
    gtk_clipboard_store(clipboard);
    call.responder.resolve(Json(nullptr));
    return true;
  }
  return false;
}

}  // namespace orvo::platform::gtk
