// The `path` component's rules: path operations on texts and the named base
// folders.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/components/path/path_rules.hpp"

namespace orvo::platform::components::path {
namespace {

// Feeds literal paths and folder settings to the path rules and compares the exact text that comes
// back. The working directory goes into resolve_paths and the session's folders go into
// resolve_base_directory as arguments, so the expected values do not depend on the machine. Base
// folders take two steps, tested apart: a number or name is parsed to a BaseDirectory, which is
// then resolved to a path.
TEST(PathRules, NormalizeResolvesDotsAndSlashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//a///b/", "/a/b"},
      {"/a/./b/../c", "/a/c"},
      {"/../..", "/"},
      {"a/..", "."},
      {"../a/../../b", "../../b"},
      {"a/b/../../..", ".."},
  };
  // In `../a/../../b` the first `..` has nothing to cancel and stays, the second cancels `a`, and
  // the third stays too, which leaves `../../b`. At the root there is nothing above, so `/../..`
  // is `/`.
  for (const auto& [path, expected] : cases) EXPECT_EQ(normalize_path(path), expected) << path;
}

TEST(PathRules, JoinAndResolve) {
  // The empty part adds nothing; the rest reads `/a/b/../c`, which normalizes to `/a/c`.
  EXPECT_EQ(join_paths({"/a", "b/", "", "../c"}), "/a/c");
  EXPECT_EQ(join_paths({"a", "/b"}), "a/b");  // a later absolute part is joined, not taken
  EXPECT_EQ(join_paths({}), ".");
  // Unlike joining, an absolute part starts the path anew, so `a` and `/cwd` are both dropped.
  EXPECT_EQ(resolve_paths({"a", "/b", "c"}, "/cwd"), "/b/c");
  EXPECT_EQ(resolve_paths({"a", "../b"}, "/cwd"), "/cwd/b");
  EXPECT_EQ(resolve_paths({}, "/cwd"), "/cwd");
  EXPECT_EQ(resolve_paths({"/x", ""}, "/cwd"), "/x");
}

TEST(PathRules, DirnameBasenameExtname) {
  const std::pair<std::string, std::string> dirnames[] = {
      {"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a", "/"}, {"/", "/"},
      {"a", "."},     {"a//b", "a"},   {"", "."},
  };
  // A trailing slash does not make an empty last name: `/a/b/` still has the parent `/a`.
  for (const auto& [path, expected] : dirnames) EXPECT_EQ(path_dirname(path), expected) << path;

  EXPECT_EQ(path_basename("/a/notes.md", std::nullopt), "notes.md");
  EXPECT_EQ(path_basename("/a/notes.md/", std::nullopt), "notes.md");
  EXPECT_EQ(path_basename("/a/notes.md", ".md"), "notes");
  EXPECT_EQ(path_basename("/a/.md", ".md"), ".md");  // never down to nothing
  EXPECT_EQ(path_basename("/", std::nullopt), "");

  EXPECT_EQ(path_extname("/a/archive.tar.gz").value(), "gz");
  // A leading dot belongs to the name and a trailing dot has nothing after it; both are errors,
  // not an empty extension.
  for (const char* none : {"/a/README", "/a/.profile", "/a/file.", "/"}) {
    EXPECT_FALSE(path_extname(none).ok()) << none;
  }
  EXPECT_TRUE(path_is_absolute("/x"));
  EXPECT_FALSE(path_is_absolute("x/y"));
  EXPECT_FALSE(path_is_absolute(""));
}

TEST(BaseDirectories, ParsesNumbersAndNames) {
  EXPECT_EQ(parse_base_directory(Json(13)).value(), BaseDirectory::AppConfig);
  EXPECT_EQ(parse_base_directory(Json(1)).value(), BaseDirectory::Audio);
  EXPECT_EQ(parse_base_directory(Json(23)).value(), BaseDirectory::Template);
  for (const char* name : {"AppConfig", "appConfig", "app_config", "app-config", "APPCONFIG"}) {
    EXPECT_EQ(parse_base_directory(Json(name)).value(), BaseDirectory::AppConfig) << name;
  }
  // 0 and 24 lie just outside the accepted numbers 1 to 23, and 2.5 is refused instead of rounded.
  for (const Json& bad : {Json(0), Json(24), Json(-1), Json(2.5), Json("nowhere"), Json(nullptr)}) {
    EXPECT_FALSE(parse_base_directory(bad).ok()) << bad.dump();
  }
}

TEST(BaseDirectories, ResolveFromTheSession) {
  DirectoryEnvironment env;
  env.home = "/home/u";
  // The trailing slash is deliberate: Config must lose it and AppConfig must not end up with two.
  env.config = "/home/u/.config/";
  env.data = "/home/u/.local/share";
  env.cache = "/home/u/.cache";
  env.temp = "/tmp";
  env.executable_dir = "/opt/orvo";
  env.identifier = "io.orvo.app";
  env.user_dirs[BaseDirectory::Download] = "/home/u/Downloads";
  const std::pair<BaseDirectory, std::string> cases[] = {
      {BaseDirectory::Home, "/home/u"},
      {BaseDirectory::Config, "/home/u/.config"},
      {BaseDirectory::AppConfig, "/home/u/.config/io.orvo.app"},
      {BaseDirectory::AppData, "/home/u/.local/share/io.orvo.app"},
      {BaseDirectory::AppLocalData, "/home/u/.local/share/io.orvo.app"},
      {BaseDirectory::AppCache, "/home/u/.cache/io.orvo.app"},
      {BaseDirectory::AppLog, "/home/u/.local/share/io.orvo.app/logs"},
      {BaseDirectory::Font, "/home/u/.local/share/fonts"},
      {BaseDirectory::Resource, "/opt/orvo"},
      {BaseDirectory::Temp, "/tmp"},
      {BaseDirectory::Download, "/home/u/Downloads"},
  };
  for (const auto& [which, expected] : cases) {
    EXPECT_EQ(resolve_base_directory(which, env).value(), expected) << static_cast<int>(which);
  }
  // Folders the session does not name have no answer.
  EXPECT_FALSE(resolve_base_directory(BaseDirectory::Desktop, env).ok());
  EXPECT_FALSE(resolve_base_directory(BaseDirectory::Runtime, env).ok());
}

}  // namespace
}  // namespace orvo::platform::components::path
