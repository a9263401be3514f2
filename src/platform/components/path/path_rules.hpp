#pragma once
// Path logic behind the `path` component: the named base folders and the
// POSIX path operations, all without touching the file system.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace orvo::platform::components::path {

// The base folders pages may name, by number or by name.
enum class BaseDirectory {
  Audio = 1,
  Cache = 2,
  Config = 3,
  Data = 4,
  LocalData = 5,
  Document = 6,
  Download = 7,
  Picture = 8,
  Public = 9,
  Video = 10,
  Resource = 11,
  Temp = 12,
  AppConfig = 13,
  AppData = 14,
  AppLocalData = 15,
  AppCache = 16,
  AppLog = 17,
  Desktop = 18,
  Executable = 19,
  Font = 20,
  Home = 21,
  Runtime = 22,
  Template = 23,
};

// A number 1..23 or a name ("AppConfig", "appConfig", "app_config" and
// "app-config" alike); Err for anything else.
Result<BaseDirectory> parse_base_directory(const Json& value);

// What the folders are made of, read from the session once per call.
struct DirectoryEnvironment {
  std::string home;
  std::string config;   // XDG config home
  std::string data;     // XDG data home
  std::string cache;    // XDG cache home
  std::string runtime;  // XDG runtime dir; empty when the session has none
  std::string temp;
  std::string executable_dir;  // the folder of the running executable
  std::string identifier;      // the application's reverse-domain name
  // The user folders (desktop, documents, ...) the session names; a folder
  // missing here has no answer.
  std::map<BaseDirectory, std::string> user_dirs;
};

Result<std::string> resolve_base_directory(BaseDirectory which, const DirectoryEnvironment& env);

// "." and ".." resolved, repeated slashes joined, no trailing slash (but
// "/" itself); an empty or fully cancelled relative path is ".".
std::string normalize_path(std::string_view path);
// The parts joined by "/" and normalized; empty parts are skipped.
std::string join_paths(const std::vector<std::string>& parts);
// The parts applied right to left from `cwd` until one is absolute.
std::string resolve_paths(const std::vector<std::string>& parts, const std::string& cwd);
// Everything before the last part: "/a/b" -> "/a", "a" -> ".", "/" -> "/".
std::string path_dirname(std::string_view path);
// The last part, without `ext` when it ends with it and is more than it.
std::string path_basename(std::string_view path, std::optional<std::string_view> ext);
// The last part's extension without its dot; Err when it has none (a
// leading dot alone, as in ".profile", is no extension).
Result<std::string> path_extname(std::string_view path);
bool path_is_absolute(std::string_view path);

}  // namespace orvo::platform::components::path
