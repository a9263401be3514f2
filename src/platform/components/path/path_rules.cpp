#include "platform/components/path/path_rules.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace orvo::platform::components::path {
namespace {

constexpr std::array<std::pair<BaseDirectory, std::string_view>, 23> kNames = {{
    {BaseDirectory::Audio, "audio"},
    {BaseDirectory::Cache, "cache"},
    {BaseDirectory::Config, "config"},
    {BaseDirectory::Data, "data"},
    {BaseDirectory::LocalData, "localdata"},
    {BaseDirectory::Document, "document"},
    {BaseDirectory::Download, "download"},
    {BaseDirectory::Picture, "picture"},
    {BaseDirectory::Public, "public"},
    {BaseDirectory::Video, "video"},
    {BaseDirectory::Resource, "resource"},
    {BaseDirectory::Temp, "temp"},
    {BaseDirectory::AppConfig, "appconfig"},
    {BaseDirectory::AppData, "appdata"},
    {BaseDirectory::AppLocalData, "applocaldata"},
    {BaseDirectory::AppCache, "appcache"},
    {BaseDirectory::AppLog, "applog"},
    {BaseDirectory::Desktop, "desktop"},
    {BaseDirectory::Executable, "executable"},
    {BaseDirectory::Font, "font"},
    {BaseDirectory::Home, "home"},
    {BaseDirectory::Runtime, "runtime"},
    {BaseDirectory::Template, "template"},
}};

std::vector<std::string_view> split_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string_view trim_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string joined(const std::string& base, std::string_view rest) {
  if (base.empty()) return {};
  return normalize_path(base + "/" + std::string(rest));
}

}  // namespace

Result<BaseDirectory> parse_base_directory(const Json& value) {
  if (value.is_number_integer()) {
    const auto number = value.get<long long>();
    if (number >= 1 && number <= static_cast<long long>(kNames.size())) {
      return static_cast<BaseDirectory>(number);
    }
    return Err{"unknown base directory " + value.dump()};
  }
  if (value.is_string()) {
    std::string folded;
    for (const char c : value.get<std::string>()) {
      if (c == '_' || c == '-') continue;
      folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const auto& [which, name] : kNames) {
      if (name == folded) return which;
    }
    return Err{"unknown base directory " + value.dump()};
  }
  return Err{"a base directory is a number or a name"};
}

Result<std::string> resolve_base_directory(BaseDirectory which, const DirectoryEnvironment& env) {
  std::string path;
  switch (which) {
    case BaseDirectory::Cache:
      path = env.cache;
      break;
    case BaseDirectory::Config:
      path = env.config;
      break;
    case BaseDirectory::Data:
    case BaseDirectory::LocalData:
      path = env.data;
      break;
    case BaseDirectory::Resource:
    case BaseDirectory::Executable:
      path = env.executable_dir;
      break;
    case BaseDirectory::Temp:
      path = env.temp;
      break;
    case BaseDirectory::AppConfig:
      path = joined(env.config, env.identifier);
      break;
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData:
      path = joined(env.data, env.identifier);
      break;
    case BaseDirectory::AppCache:
      path = joined(env.cache, env.identifier);
      break;
    case BaseDirectory::AppLog:
      // Where the shell itself writes desktop.log.
      path = joined(env.data, env.identifier + "/logs");
      break;
    case BaseDirectory::Font:
      path = joined(env.data, "fonts");
      break;
    case BaseDirectory::Home:
      path = env.home;
      break;
    case BaseDirectory::Runtime:
      path = env.runtime;
      break;
    default:
      if (const auto found = env.user_dirs.find(which); found != env.user_dirs.end()) {
        path = found->second;
      }
      break;
  }
  if (path.empty()) return Err{"the folder is not known on this system"};
  return normalize_path(path);
}

std::string normalize_path(std::string_view path) {
  const bool absolute = path_is_absolute(path);
  std::vector<std::string_view> kept;
  for (const std::string_view part : split_parts(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string join_paths(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!all.empty()) all += '/';
    all += part;
  }
  return normalize_path(all);
}

std::string resolve_paths(const std::vector<std::string>& parts, const std::string& cwd) {
  std::string all;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (part->empty()) continue;
    all = all.empty() ? *part : *part + "/" + all;
    if (path_is_absolute(*part)) return normalize_path(all);
  }
  return normalize_path(all.empty() ? cwd : cwd + "/" + all);
}

std::string path_dirname(std::string_view path) {
  path = trim_trailing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view head = trim_trailing_slashes(path.substr(0, slash));
  if (head.empty() || head == "/") return "/";
  return std::string(head);
}

std::string path_basename(std::string_view path, std::optional<std::string_view> ext) {
  path = trim_trailing_slashes(path);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.remove_suffix(ext->size());
  }
  return std::string(name);
}

Result<std::string> path_extname(std::string_view path) {
  const std::string name = path_basename(path, std::nullopt);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
    return Err{"the path has no extension"};
  }
  return name.substr(dot + 1);
}

bool path_is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

}  // namespace orvo::platform::components::path
