#pragma once
// The running shell of the webview cache purge's tests.

#include <gtest/gtest.h>

#include <filesystem>

#include "shell_app.hpp"

namespace orvo::shell_test::test {

class CachePurge : public ::testing::Test {
 protected:
  void SetUp() override { shell.run(); }
  std::filesystem::path webview() const { return shell.folders().local_data / "EBWebView"; }

  ShellApp shell;
};

}  // namespace orvo::shell_test::test
