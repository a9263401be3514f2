// The `autostart` plugin's desktop entry.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/components/plugins/autostart.hpp"

namespace orvo::platform::components::plugins {
namespace {

TEST(AutostartEntry, QuotesExecArgumentsAsDesktopEntriesNeed) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/orvo", "/usr/bin/orvo"},
      {"--autostart", "--autostart"},
      {"/opt/my app/orvo", "\"/opt/my app/orvo\""},
      {"a\"b", "\"a\\\\\"b\""},  // \" inside quotes, then the backslash escaped again
      {"c:\\x", "\"c:\\\\\\\\x\""},
      {"$HOME", "\"\\\\$HOME\""},
      {"50%", "50%%"},
      {"", "\"\""},
  };
  for (const auto& [argument, expected] : cases) {
    EXPECT_EQ(quote_exec_argument(argument), expected) << argument;
  }
}

TEST(AutostartEntry, RunsTheExecutableWithTheLaunchArguments) {
  const std::string text = autostart_entry_text("orvo", "/opt/orvo/orvo", {"--autostart"});
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=orvo\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=/opt/orvo/orvo --autostart\n"), std::string::npos);
}

}  // namespace
}  // namespace orvo::platform::components::plugins
