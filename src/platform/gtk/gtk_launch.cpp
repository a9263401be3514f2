#include "platform/gtk/gtk_launch.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "platform/gtk/gtk_backend.hpp"
#include "platform/os/process.hpp"
#include "platform/thread.hpp"

namespace orvo::platform::gtk {
namespace {

// Starts xdg-open on the target, detached; the short-lived intermediate is
// reaped on a thread of its own. xdg-open takes a leading "-" as an option
// and an empty argument as its usage error, so neither is handed on.
Result<void> xdg_open(const std::string& target) {
  if (target.empty() || target.front() == '-') {
    return Err{"refused to hand on \"" + target + "\": not an absolute path or a URL"};
  }
  os::ProcessOptions options;
  options.program = "xdg-open";
  options.args = {target};
  // Never our child: a restart ends every child, not what the user opened.
  options.detached = true;
  auto child = os::spawn(options);
  if (!child) return Err{"xdg-open could not be started: " + child.error()};
  auto held = std::make_shared<os::Child>(std::move(child.value()));
  auto reaper = spawn_detached({"xdg-open-reaper", 0}, [held] { (void)held->wait(); });
  if (!reaper) return Err{reaper.error()};
  return {};
}

// The folder that holds the item, absolute.
std::string folder_of(const std::string& path) {
  std::error_code error;
  return std::filesystem::absolute(path, error).lexically_normal().parent_path().string();
}

struct RevealRequest {
  std::string path;
};

void on_show_items(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
  GErrorPtr error(raw);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  // No file manager answered: open the folder that holds the item instead.
  (void)xdg_open(folder_of(request->path));
}

// Main thread: asks the file manager to show the item selected.
void reveal_item(const std::string& path) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  GErrorPtr error(raw);
  GChars uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (bus == nullptr || !uri) {
    if (bus != nullptr) g_object_unref(bus);
    (void)xdg_open(folder_of(path));
    return;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.get());
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, on_show_items, new RevealRequest{path});
  g_object_unref(bus);
}

}  // namespace

Result<void> launch_for_user(GtkBackend& backend, const Launch& what) {
  switch (what.kind) {
    case Launch::Kind::OpenPath:
    case Launch::Kind::OpenUrl:
      return xdg_open(what.target);
    case Launch::Kind::RevealItem: {
      std::string path = what.target;
      if (is_main_thread()) {
        reveal_item(path);
        return {};
      }
      return backend.post([path] { reveal_item(path); });
    }
  }
  return Err{"unknown launch kind"};
}

}  // namespace orvo::platform::gtk
