#include <gtest/gtest.h>

#include "shell/core/setup.hpp"
#include "shell_app.hpp"

namespace orvo::shell_test {
namespace {

class CachePurge : public ::testing::Test {
 protected:
  void SetUp() override { shell.run(); }
  fs::path webview() const { return shell.folders().local_data / "EBWebView"; }

  ShellApp shell;
};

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

TEST_F(CachePurge, ACacheThatCannotBeRemovedLeavesTheOthersToGo) {
  // A link named Cache is a directory when followed, but removing it as a
  // folder fails; what it points to must survive.
  const fs::path outside = shell.folders().local_data / "outside";
  write_file(outside / "precious", "keep");
  fs::create_directories(webview() / "Linked");
  fs::create_directory_symlink(outside, webview() / "Linked/Cache");
  write_file(webview() / "A/Cache/x", "x");
  write_file(webview() / "Z/Cache/y", "y");

  core::purge_webview_http_caches(shell.app());

  EXPECT_TRUE(fs::exists(outside / "precious"));
  EXPECT_FALSE(fs::exists(webview() / "A/Cache"));
  EXPECT_FALSE(fs::exists(webview() / "Z/Cache"));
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
