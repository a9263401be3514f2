#include <gtest/gtest.h>

#include <filesystem>

#include "shell/core/opener.hpp"
#include "unit/commands/call_harness.hpp"

// The existence test of a path that is a POSIX link.
namespace orvo::core {
namespace {

namespace fs = std::filesystem;
using test_commands::ShellApp;

TEST(OpenInExplorer, LinkToAFolderIsFollowedByTheExistenceTest) {
  ShellApp shell;
  const fs::path folder = shell.folders().local_data / "target";
  fs::create_directories(folder);
  fs::create_directory_symlink(folder, shell.folders().local_data / "link");
  fs::create_directory_symlink(folder / "gone", shell.folders().local_data / "dangling");
  EXPECT_TRUE(open_in_explorer(shell.app(), (shell.folders().local_data / "link").string()));
  EXPECT_FALSE(open_in_explorer(shell.app(), (shell.folders().local_data / "dangling").string()));
  EXPECT_EQ(shell.backend().launches().size(), 1u);
}

}  // namespace
}  // namespace orvo::core
