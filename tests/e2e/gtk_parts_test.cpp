// The GTK backend's rules that need no display: the single-instance
// hand-over, accelerators, the own scheme's asset look-up, event names and
// the host block's rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include "platform/gtk/gtk_bridge.hpp"
#include "platform/gtk/gtk_host_block.hpp"
#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/gtk_scheme.hpp"
#include "platform/gtk/gtk_single_instance.hpp"

namespace orvo::platform::gtk {
namespace {

// The message must survive the round trip unchanged, including non-ASCII text and an empty last
// argument, which a format that joins arguments with separators could lose.
TEST(SingleInstance, HandOverCarriesArgumentsAndFolder) {
  const std::vector<std::string> args = {"/opt/orvo/orvo", "--flag", "ünïcode", ""};
  const auto decoded = decode_hand_over(encode_hand_over(args, "/home/me"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, args);
  EXPECT_EQ(decoded->cwd, "/home/me");
  // Refused in turn: no message, text that is not JSON, an array instead of an object, args that
  // is no list, an argument that is no string, and a missing cwd.
  for (const char* message : {"", "not json", "[]", R"({"args":"x","cwd":"/"})",
                              R"({"args":[1],"cwd":"/"})", R"({"args":[]})"}) {
    EXPECT_FALSE(decode_hand_over(message)) << message;
  }
}

TEST(Accelerators, ParseModifiersAndKeys) {
  guint key = 0;
  GdkModifierType modifiers{};
  ASSERT_TRUE(parse_accelerator("CmdOrCtrl+Shift+C", &key, &modifiers));
  // The key is the lower-case symbol although the text says C; Shift shows up in the modifiers
  // only.
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_c));
  EXPECT_EQ(modifiers, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  ASSERT_TRUE(parse_accelerator("Alt+F4", &key, &modifiers));
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_F4));
  EXPECT_EQ(modifiers, GDK_MOD1_MASK);
  // The first plus separates and the second is the key, so splitting at each plus would not do.
  ASSERT_TRUE(parse_accelerator("Ctrl++", &key, &modifiers));
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_plus));
  // An unknown modifier, a missing key and an unknown key name fail the whole text; nothing is
  // dropped to make the rest fit.
  for (const char* text : {"", "Hyper+X", "Ctrl+", "Ctrl+NoSuchKey"}) {
    EXPECT_FALSE(parse_accelerator(text, &key, &modifiers)) << text;
  }
}

// The results are compared by address: the look-up answers with the table's own entry, and a path
// it does not know gives null instead of falling back to the index.
TEST(OwnScheme, ServesTheIndexForTheRoot) {
  EmbeddedAssetTable assets;
  assets["/index.html"] = EmbeddedAsset{"text/html", "<html></html>"};
  EXPECT_EQ(find_asset(assets, "/"), &assets.at("/index.html"));
  EXPECT_EQ(find_asset(assets, ""), &assets.at("/index.html"));
  EXPECT_EQ(find_asset(assets, "/index.html"), &assets.at("/index.html"));
  EXPECT_EQ(find_asset(assets, "/other.html"), nullptr);
}

TEST(Events, NamesUseASmallAlphabet) {
  // Together these cover letters, digits, hyphen, slash, colon and underscore.
  for (const char* name : {"a", "vexo-agent-menu-action", "my/app:saved_1"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  for (const char* name : {"", "with space", "dot.ted", "ünï", "semi;colon"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
}

// The engine takes the block's rules as they are written: every form of the
// endpoints' URLs (any scheme, user info, a root dot after a name, a
// default port left out) is one rule the compiler accepts.
TEST(HostBlock, RulesCoverTheEndpointsAndTheEngineCompilesThem) {
  // An IPv4 address, a name and a bracketed IPv6 address, the last on port 80 to bring in the form
  // without a port.
  const std::vector<HostPort> hosts = {{"127.0.0.1", 38471}, {"localhost", 38471}, {"[::1]", 80}};
  const Json rules = parse_json(host_block_rules(hosts)).value();
  std::vector<std::string> filters;
  for (const Json& rule : rules) {
    EXPECT_EQ(rule.at("action").at("type"), "block");
    filters.push_back(rule.at("trigger").at("url-filter").get<std::string>());
  }
  // User info may not contain a slash, question mark or hash, so an @ later in the path is not
  // taken for the end of user info.
  const std::string start = "^[a-z][-+.a-z0-9]*://([^/?#]*@)?";
  // Content filter patterns have no alternation, so a delimiter after the port and the end of the
  // URL need separate rules. Without either, port 80 would also match the start of 8080. Only the
  // name allows a root dot, and port 80 adds the rule without a port: 2 + 2 + 3 = 7.
  EXPECT_EQ(filters, (std::vector<std::string>{
                         start + "127\\.0\\.0\\.1:38471[/?#]",
                         start + "127\\.0\\.0\\.1:38471$",
                         start + "localhost\\.?:38471[/?#]",
                         start + "localhost\\.?:38471$",
                         start + "\\[\\:\\:1\\]:80[/?#]",
                         start + "\\[\\:\\:1\\]:80$",
                         start + "\\[\\:\\:1\\][/?#]",
                     }));

  // The process id keeps test processes that run at the same time out of each other's store.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("orvo-filters-" + std::to_string(::getpid()));
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
  const std::string source = host_block_rules(hosts);
  GBytes* bytes = g_bytes_new(source.data(), source.size());
  struct Outcome {
    GMainLoop* loop;
    bool done = false;
    std::string error;
  } outcome{g_main_loop_new(nullptr, FALSE), false, {}};
  // The save is asynchronous and reports through the main loop, so the outcome is filled in only
  // while the loop below runs.
  webkit_user_content_filter_store_save(
      store, "test", bytes, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        // Finishing hands over a reference to the filter, or null with the error set; both have to
        // be released here.
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(object), result, &error);
        out->done = filter != nullptr;
        if (error != nullptr) out->error = error->message;
        if (error != nullptr) g_error_free(error);
        if (filter != nullptr) webkit_user_content_filter_unref(filter);
        g_main_loop_quit(out->loop);
      },
      &outcome);
  // Bounded: the compile takes milliseconds.
  g_timeout_add_seconds(
      30,
      +[](gpointer loop) -> gboolean {
        // If the save has not reported by then, done is still false and the test fails instead of
        // hanging.
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      outcome.loop);
  g_main_loop_run(outcome.loop);
  EXPECT_TRUE(outcome.done) << outcome.error;
  g_main_loop_unref(outcome.loop);
  g_bytes_unref(bytes);
  g_object_unref(store);
  // With an error code the removal does not throw, so a failed clean-up does not fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace orvo::platform::gtk
