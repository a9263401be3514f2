// The dialog plugin's file choosers (open and save), shown as the desktop's
// own choosers and answered when the user is done.
#include <memory>
#include <string>
#include <utility>

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_plugins.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace orvo::platform::gtk {
namespace {

// What the response handler needs once the user is done. It holds the chooser's only reference of
// ours, which on_response drops; the box itself is freed there too.
struct PendingChoice {
  Responder responder;
  bool multiple = false;
  GtkFileChooserNative* chooser = nullptr;
};

// The options may come as the payload itself or under `options`.
Json options_of(const CommandCall& call) {
  const Json* payload = std::get_if<Json>(&call.payload);
  // A payload that is not a JSON object counts as no options. Returning an object matters, because
  // value() in the helpers below throws on other types.
  if (payload == nullptr || !payload->is_object()) return Json::object();
  const Json nested = payload->value("options", Json());
  return nested.is_object() ? nested : *payload;
}

std::string text_option(const Json& options, const char* key) {
  const Json value = options.value(key, Json());
  return value.is_string() ? value.get<std::string>() : std::string();
}

bool flag_option(const Json& options, const char* key) {
  // Only a real JSON true counts; 1 or "true" leaves the flag off.
  return options.value(key, Json(false)) == Json(true);
}

void add_filters(GtkFileChooser* chooser, const Json& options) {
  const Json filters = options.value("filters", Json());
  if (!filters.is_array()) return;
  for (const Json& entry : filters) {
    // Malformed entries are skipped, so one bad filter does not fail the whole call.
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_option(entry, "name").c_str());
    const Json extensions = entry.value("extensions", Json());
    if (extensions.is_array()) {
      for (const Json& extension : extensions) {
        if (extension.is_string()) {
          // Extensions come without a dot: "png" becomes the pattern "*.png".
          gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
        }
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

Json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  Json paths = Json::array();
  for (GSList* node = files; node != nullptr; node = node->next) {
    paths.push_back(static_cast<const char*>(node->data));
  }
  // Frees the list and each name; the array already holds its own copies.
  g_slist_free_full(files, g_free);
  if (multiple) return paths;
  // A single choice is answered as a plain path, not as an array of one, and as null if there is
  // none.
  return paths.empty() ? Json(nullptr) : paths.front();
}

void on_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->chooser);
  // Cancelling is not an error; it resolves with null, even when several files were allowed.
  pending->responder.resolve(
      response == GTK_RESPONSE_ACCEPT ? chosen_paths(chooser, pending->multiple) : Json(nullptr));
  // Released last, since the paths are read from the chooser above.
  g_object_unref(pending->chooser);
}

}  // namespace

bool handle_file_dialog_call(GtkBackend&, std::string_view command, CommandCall& call) {
  if (command != "open" && command != "save") return false;
  const Json options = options_of(call);
  const bool saving = command == "save";
  // Saving overrides both `directory` and `multiple`, which only make sense for open.
  const bool directory = !saving && flag_option(options, "directory");
  const GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWindow* parent = nullptr;
  if (call.window) {
    if (auto window = std::dynamic_pointer_cast<GtkWindowImpl>(call.window->impl())) {
      parent = window->gtk_window();
    }
  }
  const std::string title = text_option(options, "title");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
  const bool multiple = !saving && flag_option(options, "multiple");
  gtk_file_chooser_set_select_multiple(as_chooser, multiple ? TRUE : FALSE);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
  const std::string start = text_option(options, "defaultPath");
  if (!start.empty()) {
    // An existing folder is opened as it is. Otherwise a save path is split, because its file may
    // not exist yet: "/tmp/a.txt" gives the folder "/tmp" and the suggested name "a.txt". For
    // open, the file itself is selected.
    if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(as_chooser, start.c_str());
    } else if (saving) {
      GChars folder(g_path_get_dirname(start.c_str()));
      GChars name(g_path_get_basename(start.c_str()));
      gtk_file_chooser_set_current_folder(as_chooser, folder.get());
      gtk_file_chooser_set_current_name(as_chooser, name.get());
    } else {
      gtk_file_chooser_set_filename(as_chooser, start.c_str());
    }
  }
  add_filters(as_chooser, options);
  // Modal only with a parent, as there is otherwise no window to block.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr ? TRUE : FALSE);
  auto* pending = new PendingChoice{call.responder, multiple, chooser};
  // Connected before the chooser is shown, so that no response can be missed. The function then
  // returns with the call still unanswered.
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return true;
}

}  // namespace orvo::platform::gtk
