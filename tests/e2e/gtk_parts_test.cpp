// The GTK backend's rules that need no display: the single-instance
// hand-over, accelerators, the own scheme's asset look-up and event names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gtk/gtk_bridge.hpp"
#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/gtk_scheme.hpp"
#include "platform/gtk/gtk_single_instance.hpp"

namespace orvo::platform::gtk {
namespace {

TEST(SingleInstance, HandOverCarriesArgumentsAndFolder) {
  const std::vector<std::string> args = {"/opt/orvo/orvo", "--flag", "ünïcode", ""};
  const auto decoded = decode_hand_over(encode_hand_over(args, "/home/me"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, args);
  EXPECT_EQ(decoded->cwd, "/home/me");
  for (const char* message : {"", "not json", "[]", R"({"args":"x","cwd":"/"})",
                              R"({"args":[1],"cwd":"/"})", R"({"args":[]})"}) {
    EXPECT_FALSE(decode_hand_over(message)) << message;
  }
}

TEST(Accelerators, ParseModifiersAndKeys) {
  guint key = 0;
  GdkModifierType modifiers{};
  ASSERT_TRUE(parse_accelerator("CmdOrCtrl+Shift+C", &key, &modifiers));
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_c));
  EXPECT_EQ(modifiers, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  ASSERT_TRUE(parse_accelerator("Alt+F4", &key, &modifiers));
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_F4));
  EXPECT_EQ(modifiers, GDK_MOD1_MASK);
  ASSERT_TRUE(parse_accelerator("Ctrl++", &key, &modifiers));
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_plus));
  for (const char* text : {"", "Hyper+X", "Ctrl+", "Ctrl+NoSuchKey"}) {
    EXPECT_FALSE(parse_accelerator(text, &key, &modifiers)) << text;
  }
}

TEST(OwnScheme, ServesTheIndexForTheRoot) {
  EmbeddedAssetTable assets;
  assets["/index.html"] = EmbeddedAsset{"text/html", "<html></html>"};
  EXPECT_EQ(find_asset(assets, "/"), &assets.at("/index.html"));
  EXPECT_EQ(find_asset(assets, ""), &assets.at("/index.html"));
  EXPECT_EQ(find_asset(assets, "/index.html"), &assets.at("/index.html"));
  EXPECT_EQ(find_asset(assets, "/other.html"), nullptr);
}

TEST(Events, NamesUseASmallAlphabet) {
  for (const char* name : {"a", "vexo-agent-menu-action", "my/app:saved_1"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  for (const char* name : {"", "with space", "dot.ted", "ünï", "semi;colon"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
}

}  // namespace
}  // namespace orvo::platform::gtk
