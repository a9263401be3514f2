// The table of registered plugins.
#include "platform/components/plugins/plugin_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::platform::components::plugins {
namespace {

// Fills a PluginTable and reads it back through the name list and the lookup of each plugin.
// single-instance enters through claimed(), the others through add(), which answers with an error
// for a name it refuses. names() keeps the order of registration, and a lookup tests false while
// its plugin is absent.
TEST(PluginTable, KeepsEachPluginsSettingsInOrder) {
  PluginTable table;
  // claimed() is the way in for this plugin, since add() refuses it even on an empty table. It
  // still takes its place in the order, here the first.
  table.claimed(Plugin{"single-instance", {}});
  ASSERT_TRUE(table.add(Plugin{"autostart", AutostartSettings{{"--autostart"}}}).ok());
  ASSERT_TRUE(table.add(Plugin{"window-state", {}}).ok());
  ASSERT_TRUE(table.add(Plugin{"updater", UpdaterSettings{"key", "", {}}}).ok());
  for (const char* name : {"clipboard-manager", "dialog", "notification", "process"}) {
    ASSERT_TRUE(table.add(Plugin{name, {}}).ok()) << name;
  }
  EXPECT_EQ(table.names(),
            (std::vector<std::string>{"single-instance", "autostart", "window-state", "updater",
                                      "clipboard-manager", "dialog", "notification", "process"}));
  ASSERT_TRUE(table.autostart());
  EXPECT_EQ(table.autostart()->args, std::vector<std::string>{"--autostart"});
  // A plugin without settings has the defaults.
  ASSERT_TRUE(table.window_state());
  EXPECT_EQ(table.window_state()->filename, ".window-state.json");
  EXPECT_EQ(table.updater()->pubkey, "key");
  EXPECT_TRUE(table.clipboard() && table.dialog() && table.notification() && table.process());
}

TEST(PluginTable, RefusesUnknownNamesAndALateSingleInstance) {
  PluginTable table;
  auto unknown = table.add(Plugin{"telepathy", {}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown plugin `telepathy`");
  auto late = table.add(Plugin{"single-instance", {}});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(),
            "the single-instance plugin can only be registered when the app is built");
  // A refused add leaves no trace, neither a name in the list nor settings behind a lookup.
  EXPECT_TRUE(table.names().empty());
  EXPECT_FALSE(table.autostart() || table.window_state() || table.updater());
  EXPECT_FALSE(table.clipboard() || table.dialog() || table.notification() || table.process());
}

}  // namespace
}  // namespace orvo::platform::components::plugins
