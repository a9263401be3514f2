#include <gtest/gtest.h>

#include <filesystem>

#include "shell/core/setup.hpp"
#include "shell_app.hpp"
#include "unit/shell/cache_purge_fixture.hpp"

// A profile folder that is a POSIX link.
namespace orvo::shell_test {
namespace {

using test::CachePurge;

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

}  // namespace
}  // namespace orvo::shell_test
