#include <gtest/gtest.h>

#include <filesystem>

#include "shell/native_prefs/cache_cleanup.hpp"
#include "unit/cache/cache_fixture.hpp"

namespace orvo::native_prefs {
namespace {

namespace fs = std::filesystem;

using test::CacheCleanup;
using test::write_file;

TEST_F(CacheCleanup, CacheFolderKeepsLogsWebviewDataAndPlainFiles) {
  write_file(cache() / "logs" / "desktop.log", 70);
  write_file(cache() / "EBWebView" / "Default" / "Preferences", 80);
  write_file(cache() / "node-compile-cache" / "a", 100);
  write_file(cache() / "node-compile-cache" / "v1" / "b", 200);
  write_file(cache() / "node-compile-cache" / "v1" / "deeper" / "c", 300);
  write_file(cache() / "plain.bin", 50);
  EXPECT_EQ(purge_app_caches(app.app()), 600u);
  EXPECT_TRUE(fs::exists(cache() / "logs" / "desktop.log"));
  EXPECT_TRUE(fs::exists(cache() / "EBWebView" / "Default" / "Preferences"));
  EXPECT_TRUE(fs::exists(cache() / "plain.bin"));
  EXPECT_FALSE(fs::exists(cache() / "node-compile-cache"));
}

TEST_F(CacheCleanup, ProfileCachesGoEverythingElseOfTheProfileStays) {
  const fs::path profile = profiles() / "Default";
  write_file(profile / "Cache" / "a" / "b" / "entry", 600);
  write_file(profile / "Cache" / "index", 400);
  write_file(profile / "Code Cache" / "js" / "x", 500);
  fs::create_directories(profile / "GPUCache");
  write_file(profile / "Local Storage" / "leveldb", 900);
  write_file(profiles() / "Local State", 30);
  EXPECT_EQ(purge_app_caches(app.app()), 1500u);
  EXPECT_FALSE(fs::exists(profile / "Cache"));
  EXPECT_FALSE(fs::exists(profile / "Code Cache"));
  EXPECT_FALSE(fs::exists(profile / "GPUCache"));
  EXPECT_TRUE(fs::exists(profile / "Local Storage" / "leveldb"));
  EXPECT_TRUE(fs::exists(profiles() / "Local State"));
}

// Signed-in sessions outlive both clean-ups: the cookie store is no cache.
TEST_F(CacheCleanup, TheCookieStoreStays) {
  const fs::path profile = profiles() / "Default";
  write_file(profile / "cookies.sqlite", 300);
  write_file(profile / "Cache" / "entry", 100);
  EXPECT_EQ(purge_app_caches(app.app()), 100u);
  write_file(profile / "Cache" / "entry", 100);
  purge_webview_http_caches(app.app());
  EXPECT_FALSE(fs::exists(profile / "Cache"));
  EXPECT_EQ(fs::file_size(profile / "cookies.sqlite"), 300u);
}

TEST_F(CacheCleanup, EveryProfileIsCleared) {
  write_file(profiles() / "Default" / "Cache" / "a", 10);
  write_file(profiles() / "Profile 1" / "GPUCache" / "b", 20);
  write_file(profiles() / "Profile 1" / "Code Cache" / "c", 40);
  write_file(cache() / "stale" / "d", 1);
  EXPECT_EQ(purge_app_caches(app.app()), 71u);
  EXPECT_FALSE(fs::exists(profiles() / "Default" / "Cache"));
  EXPECT_FALSE(fs::exists(profiles() / "Profile 1" / "GPUCache"));
  EXPECT_FALSE(fs::exists(profiles() / "Profile 1" / "Code Cache"));
}

TEST_F(CacheCleanup, NothingToRemoveAnswersZero) {
  EXPECT_EQ(purge_app_caches(app.app()), 0u);  // no folders at all
  write_file(cache() / "logs" / "desktop.log", 10);
  write_file(profiles() / "Default" / "Preferences", 10);
  EXPECT_EQ(purge_app_caches(app.app()), 0u);
}

TEST_F(CacheCleanup, TaskRunsTheCleanUpOnce) {
  write_file(cache() / "node-compile-cache" / "a", 123);
  auto task = purge_app_caches_task(app.app());
  EXPECT_EQ(task(), 123u);
  EXPECT_FALSE(fs::exists(cache() / "node-compile-cache"));
}

TEST_F(CacheCleanup, CountsAboveFourGibibytesAddUp) {
  const fs::path root = profiles() / "Default" / "Cache";
  fs::create_directories(root / "sub");
  // Sparse files: their lengths count, not the space they take.
  const std::uintmax_t five = 5ull << 30, three = 3ull << 30;
  std::ofstream(root / "five").close();
  std::ofstream(root / "sub" / "three").close();
  fs::resize_file(root / "five", five);
  fs::resize_file(root / "sub" / "three", three);
  EXPECT_EQ(dir_size(root), five + three);
  EXPECT_EQ(purge_app_caches(app.app()), five + three);
}

}  // namespace
}  // namespace orvo::native_prefs
