// The bridge's check against the shipped table.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.hpp"

namespace {

namespace acl = orvo::platform::acl;
using acl::CallSite;
using acl::OriginKind;
using orvo::config::allowed_command_table;

CallSite remote(std::string_view command, std::string_view url, std::string_view window = "main") {
  return {.command = command,
          .window_label = window,
          .webview_label = window,
          .origin = OriginKind::Remote,
          .url = url};
}

constexpr std::string_view kServer = "http://127.0.0.1:38471/";

struct Case {
  const char* what;
  CallSite call;
  bool admitted;
};

TEST(AclCheck, ShippedTable) {
  const Case cases[] = {
      {"local server page", remote("quit_app", kServer), true},
      {"localhost is another host", remote("quit_app", "http://localhost:38471/"), false},
      {"https is another scheme", remote("quit_app", "https://127.0.0.1:38471/"), false},
      {"another window", remote("quit_app", kServer, "settings"), false},
      {"a label that only starts like main", remote("quit_app", kServer, "main2"), false},
      {"empty label", remote("quit_app", kServer, ""), false},
      {"hide", remote("plugin:window|hide", kServer), false},
      {"show", remote("plugin:window|show", kServer), false},
      {"set_size", remote("plugin:window|set_size", kServer), false},
      {"process exit", remote("plugin:process|exit", kServer), false},
      {"message dialog", remote("plugin:dialog|message", kServer), false},
      {"minimize", remote("plugin:window|minimize", kServer), true},
      {"toggle_maximize", remote("plugin:window|toggle_maximize", kServer), true},
      {"start_dragging", remote("plugin:window|start_dragging", kServer), true},
      {"close", remote("plugin:window|close", kServer), true},
      {"capitalised shell command", remote("Quit_app", kServer), false},
      {"unknown bare name", remote("no_such_command", kServer), false},
      {"core prefix is not a key", remote("plugin:core:window|close", kServer), false},
      {"port 1", remote("quit_app", "http://127.0.0.1:1/"), true},
      {"nested path, query and fragment",
       remote("plugin:dialog|open", "http://127.0.0.1:38471/a/b/c.html?x=1&y=%20#part"), true},
      {"no path", remote("quit_app", "http://127.0.0.1:38471"), true},
      {"not a URL", remote("quit_app", "127.0.0.1:38471/"), false},
      {"empty URL", remote("quit_app", ""), false},
      {"embedded page of another origin", remote("quit_app", "http://example.com/"), false},
      {"window label with a NUL", remote("quit_app", kServer, std::string_view("main\0x", 6)),
       false},
      {"local origin",
       {.command = "quit_app", .window_label = "main", .origin = OriginKind::Local},
       true},
      {"local origin, other window",
       {.command = "quit_app", .window_label = "other", .origin = OriginKind::Local},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acl::check(allowed_command_table(), c.call), c.admitted) << c.what;
  }
}

TEST(AclCheck, EveryKeyIsAdmittedFromTheLocalServer) {
  for (const auto& [key, grants] : allowed_command_table().allowed) {
    EXPECT_TRUE(acl::check(allowed_command_table(), remote(key, "http://127.0.0.1:52011/app")))
        << key;
  }
}

TEST(AclCheck, RefusalTextHoldsTheNameAsSent) {
  EXPECT_EQ(acl::refusal_text("Quit_app"), "Command Quit_app not allowed by ACL");
  EXPECT_EQ(acl::refusal_text("plugin:window|hide"),
            "Command plugin:window|hide not allowed by ACL");
}

}  // namespace
