// The `path` component: the named base folders of this session and path
// operations on texts (path_rules.hpp). Nothing here touches the files.
#include <string>
#include <utility>
#include <vector>

#include "platform/app_core.hpp"
#include "platform/components/path/path_rules.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_components.hpp"
#include "platform/gtk/gtk_resources.hpp"

namespace orvo::platform::gtk {
namespace {

using components::path::BaseDirectory;
using components::path::DirectoryEnvironment;
using components::path::join_paths;
using components::path::normalize_path;
using components::path::parse_base_directory;
using components::path::path_basename;
using components::path::path_dirname;
using components::path::path_extname;
using components::path::path_is_absolute;
using components::path::resolve_base_directory;
using components::path::resolve_paths;

std::string text_or_empty(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

DirectoryEnvironment session_directories(GtkBackend& backend) {
  DirectoryEnvironment env;
  env.home = text_or_empty(g_get_home_dir());
  env.config = text_or_empty(g_get_user_config_dir());
  env.data = text_or_empty(g_get_user_data_dir());
  env.cache = text_or_empty(g_get_user_cache_dir());
  // GLib falls back to the cache folder without XDG_RUNTIME_DIR; that is no
  // runtime folder.
  env.runtime = text_or_empty(g_getenv("XDG_RUNTIME_DIR"));
  env.temp = text_or_empty(g_get_tmp_dir());
  GChars executable(g_file_read_link("/proc/self/exe", nullptr));
  if (executable) env.executable_dir = path_dirname(executable.get());
  env.identifier = backend.core().context().identity.identifier;
  const std::pair<BaseDirectory, GUserDirectory> user_dirs[] = {
      {BaseDirectory::Desktop, G_USER_DIRECTORY_DESKTOP},
      {BaseDirectory::Document, G_USER_DIRECTORY_DOCUMENTS},
      {BaseDirectory::Download, G_USER_DIRECTORY_DOWNLOAD},
      {BaseDirectory::Audio, G_USER_DIRECTORY_MUSIC},
      {BaseDirectory::Picture, G_USER_DIRECTORY_PICTURES},
      {BaseDirectory::Public, G_USER_DIRECTORY_PUBLIC_SHARE},
      {BaseDirectory::Template, G_USER_DIRECTORY_TEMPLATES},
      {BaseDirectory::Video, G_USER_DIRECTORY_VIDEOS},
  };
  for (const auto& [which, folder] : user_dirs) {
    if (const char* path = g_get_user_special_dir(folder)) env.user_dirs[which] = path;
  }
  return env;
}

Result<std::vector<std::string>> paths_arg(const CommandCall& call) {
  auto member = arg_member(call, "paths");
  if (!member) return Err{member.error()};
  if (*member == nullptr || !(*member)->is_array()) {
    return Err{invalid_args_text("paths", call.name, "expected a list of texts")};
  }
  std::vector<std::string> paths;
  for (const Json& part : **member) {
    if (!part.is_string()) {
      return Err{invalid_args_text("paths", call.name, "expected a list of texts")};
    }
    paths.push_back(part.get<std::string>());
  }
  return paths;
}

Result<Json> run(GtkBackend& backend, const CommandCall& call, std::string_view command) {
  if (command == "resolve_directory") {
    auto directory = arg_member(call, "directory");
    if (!directory) return Err{directory.error()};
    if (*directory == nullptr) return Err{invalid_args_text("directory", call.name, "missing")};
    auto which = parse_base_directory(**directory);
    if (!which) return Err{invalid_args_text("directory", call.name, which.error())};
    auto path = arg_optional_string(call, "path");
    if (!path) return Err{path.error()};
    auto base = resolve_base_directory(*which, session_directories(backend));
    if (!base) return Err{base.error()};
    if (!*path || (*path)->empty()) return Json(*base);
    return Json(join_paths({*base, **path}));
  }
  if (command == "resolve" || command == "join") {
    auto paths = paths_arg(call);
    if (!paths) return Err{paths.error()};
    if (command == "join") return Json(join_paths(*paths));
    GChars cwd(g_get_current_dir());
    return Json(resolve_paths(*paths, cwd ? cwd.get() : "/"));
  }
  auto path = arg_string(call, "path");
  if (!path) return Err{path.error()};
  if (command == "normalize") return Json(normalize_path(*path));
  if (command == "dirname") return Json(path_dirname(*path));
  if (command == "is_absolute") return Json(path_is_absolute(*path));
  if (command == "extname") {
    auto ext = path_extname(*path);
    if (!ext) return Err{ext.error()};
    return Json(*ext);
  }
  auto ext = arg_optional_string(call, "ext");
  if (!ext) return Err{ext.error()};
  std::optional<std::string_view> strip;
  if (*ext) strip = **ext;
  return Json(path_basename(*path, strip));
}

}  // namespace

bool handle_path_call(GtkBackend& backend, CommandCall& call, std::string_view command) {
  static constexpr std::string_view kCommands[] = {
      "resolve_directory", "resolve", "normalize", "join",
      "dirname",           "extname", "basename",  "is_absolute"};
  bool known = false;
  for (const std::string_view name : kCommands) known = known || name == command;
  if (!known) return false;
  answer(call, run(backend, call, command));
  return true;
}

}  // namespace orvo::platform::gtk
