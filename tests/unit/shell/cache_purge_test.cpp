#include <gtest/gtest.h>

#include "shell/core/setup.hpp"
#include "shell_app.hpp"
#include "unit/shell/cache_purge_fixture.hpp"

namespace orvo::shell_test {
namespace {

using test::CachePurge;

TEST_F(CachePurge, RemovesOnlyTheCacheFolderOfEveryProfile) {
  write_file(webview() / "Default/Cache/deep/nested/blob", std::string(1000, 'x'));
  write_file(webview() / "Default/Code Cache/js/a", "a");
  write_file(webview() / "Default/GPUCache/b", "b");
  write_file(webview() / "Default/Local Storage/leveldb", "keep");
  write_file(webview() / "Second/Cache/c", "c");
  write_file(webview() / "NoCache/cookies", "keep");
  write_file(webview() / "plain-file", "keep");
  fs::create_directories(webview() / "Empty/Cache");

  core::purge_webview_http_caches(shell.app());

  EXPECT_FALSE(fs::exists(webview() / "Default/Cache"));
  EXPECT_FALSE(fs::exists(webview() / "Second/Cache"));
  EXPECT_FALSE(fs::exists(webview() / "Empty/Cache"));
  for (const char* kept : {"Default/Code Cache/js/a", "Default/GPUCache/b",
                           "Default/Local Storage/leveldb", "NoCache/cookies", "plain-file"}) {
    EXPECT_TRUE(fs::exists(webview() / kept)) << kept;
  }
  EXPECT_TRUE(fs::is_directory(webview() / "Second"));
}

TEST_F(CachePurge, MissingOrNonFolderWebviewDataIsPassedOver) {
  core::purge_webview_http_caches(shell.app());
  EXPECT_FALSE(fs::exists(webview()));
  write_file(webview(), "not a folder");
  core::purge_webview_http_caches(shell.app());
  EXPECT_EQ(read_file(webview()), "not a folder");
}

}  // namespace
}  // namespace orvo::shell_test
