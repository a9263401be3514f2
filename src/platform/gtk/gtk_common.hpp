#pragma once
// The one place where the toolkit headers come in, with the small holders
// that turn GLib ownership and errors into ours.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/types.hpp"

namespace orvo::platform::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
// An owned reference to a GObject.
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
using GChars = std::unique_ptr<char, GFree>;

// The message of a GError, or "unknown error" without one.
inline std::string error_text(const GError* error) {
  return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                       : std::string("unknown error");
}

inline GdkRGBA to_gdk_rgba(Rgba color) {
  return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
}

// A new pixbuf holding a copy of the image; nullptr for an empty or
// inconsistent image.
GdkPixbuf* pixbuf_from_image(const Image& image);

}  // namespace orvo::platform::gtk
