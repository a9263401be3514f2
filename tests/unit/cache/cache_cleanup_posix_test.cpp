#include <gtest/gtest.h>

#include <filesystem>

#include "shell/native_prefs/cache_cleanup.hpp"
#include "unit/cache/cache_fixture.hpp"

// What the clean-up does with POSIX links and a file system whose names keep
// their letter case.
namespace orvo::native_prefs {
namespace {

namespace fs = std::filesystem;

using test::CacheCleanup;
using test::write_file;

TEST_F(CacheCleanup, KeptNamesCompareWithTheirLetterCase) {
  write_file(cache() / "Logs" / "x", 10);
  write_file(cache() / "ebwebview" / "y", 20);
  write_file(cache() / "logs" / "z", 40);
  EXPECT_EQ(purge_app_caches(app.app()), 30u);
  EXPECT_FALSE(fs::exists(cache() / "Logs"));
  EXPECT_FALSE(fs::exists(cache() / "ebwebview"));
  EXPECT_TRUE(fs::exists(cache() / "logs" / "z"));
}

TEST_F(CacheCleanup, LinkInsideACacheIsRemovedAsALinkAndNotFollowed) {
  write_file(outside() / "precious", 5000);
  const fs::path code_cache = profiles() / "Default" / "Code Cache";
  write_file(code_cache / "x", 500);
  fs::create_directory_symlink(outside(), code_cache / "to-outside");
  fs::create_symlink(outside() / "precious", code_cache / "to-file");
  EXPECT_EQ(purge_app_caches(app.app()), 500u);
  EXPECT_FALSE(fs::exists(code_cache));
  EXPECT_EQ(fs::file_size(outside() / "precious"), 5000u);
}

TEST_F(CacheCleanup, LinkToAFolderGoesAsALinkAndFreesNothing) {
  write_file(outside() / "precious", 5000);
  fs::create_directories(cache());
  fs::create_directory_symlink(outside(), cache() / "linked");
  fs::create_symlink(outside() / "precious", cache() / "file-link");
  fs::create_directories(profiles() / "Default");
  fs::create_directory_symlink(outside(), profiles() / "Default" / "Cache");
  EXPECT_EQ(purge_app_caches(app.app()), 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache() / "linked")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(profiles() / "Default" / "Cache")));
  // A link to a file is no folder: it stays.
  EXPECT_TRUE(fs::is_symlink(cache() / "file-link"));
  EXPECT_EQ(fs::file_size(outside() / "precious"), 5000u);
}

// A profile folder, or the webview data folder itself, that is a link leads
// out of the data folder: it is passed over, and what it points to keeps its
// caches, for the clean-up and for the start-up purge alike.
TEST_F(CacheCleanup, LinkedProfileOrWebviewFolderIsNotFollowed) {
  write_file(outside() / "Cache" / "precious", 5000);
  write_file(outside() / "Code Cache" / "precious", 600);
  write_file(profiles() / "Default" / "Cache" / "own", 10);
  fs::create_directory_symlink(outside(), profiles() / "Linked");
  EXPECT_EQ(purge_app_caches(app.app()), 10u);
  write_file(profiles() / "Default" / "Cache" / "own", 10);
  purge_webview_http_caches(app.app());
  EXPECT_FALSE(fs::exists(profiles() / "Default" / "Cache"));
  EXPECT_EQ(fs::file_size(outside() / "Cache" / "precious"), 5000u);
  EXPECT_EQ(fs::file_size(outside() / "Code Cache" / "precious"), 600u);

  fs::remove_all(profiles());
  write_file(outside() / "Default" / "Cache" / "precious", 700);
  fs::create_directory_symlink(outside(), profiles());
  EXPECT_EQ(purge_app_caches(app.app()), 0u);
  purge_webview_http_caches(app.app());
  EXPECT_EQ(fs::file_size(outside() / "Default" / "Cache" / "precious"), 700u);
  EXPECT_EQ(fs::file_size(outside() / "Cache" / "precious"), 5000u);
}

TEST_F(CacheCleanup, DirSizeCountsListedLengthsAndNoLinks) {
  const fs::path root = cache() / "sized";
  write_file(root / "a", 1);
  write_file(root / "b" / "c", 20);
  write_file(root / "b" / "d" / "e", 300);
  fs::create_directories(root / "empty");
  write_file(outside() / "big", 4000);
  fs::create_directory_symlink(outside(), root / "dir-link");
  fs::create_symlink(outside() / "big", root / "file-link");
  fs::create_symlink(root / "missing", root / "dangling");
  EXPECT_EQ(dir_size(root), 321u);
  EXPECT_EQ(dir_size(root / "missing"), 0u);
  EXPECT_EQ(dir_size(root / "a"), 0u);  // a file cannot be listed
  // The path itself may be a link: the listing shows the folder it points to.
  EXPECT_EQ(dir_size(root / "dir-link"), 4000u);
}

}  // namespace
}  // namespace orvo::native_prefs
