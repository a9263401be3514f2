#include <gtest/gtest.h>

#include <array>
#include <set>
#include <typeindex>

#include "platform/app_core.hpp"
#include "platform/headless/headless.hpp"
#include "shell/core/setup.hpp"
#include "shell/core/start.hpp"
#include "shell/popup/selection.hpp"
#include "shell/server/state.hpp"

namespace orvo::core {
namespace {

bool is_lower_hex_64(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(HexEncoding, EncodesHighNibbleFirst) {
  const std::array<std::uint8_t, 4> bytes{0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(hex_encode_bytes(bytes), "000fa0ff");
  EXPECT_EQ(hex_encode_bytes({}), "");
}

TEST(ApiToken, UsesTheTrimmedVariableFrom32Bytes) {
  const std::string forty(40, 'k');
  const std::string three_byte = "\xE4\xB8\xAD";  // one character, three bytes
  std::string eleven, ten;
  for (int i = 0; i < 11; ++i) eleven += three_byte;
  for (int i = 0; i < 10; ++i) ten += three_byte;
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> expected;  // nullopt: a random token
  } cases[] = {
      {std::string(32, 'a'), std::string(32, 'a')},
      {std::string(31, 'a'), std::nullopt},
      {" \t\n" + forty + "\r\n ", forty},
      {"ab cd" + std::string(30, 'e'), "ab cd" + std::string(30, 'e')},
      {"\xE3\x80\x80" + forty + "\xC2\xA0", forty},  // ideographic space, no-break space
      {eleven, eleven},                              // 33 bytes
      {ten, std::nullopt},                           // 30 bytes
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string token = derive_api_token(c.env);
    if (c.expected) {
      EXPECT_EQ(token, *c.expected);
    } else {
      EXPECT_TRUE(is_lower_hex_64(token)) << token;
    }
  }
}

TEST(InstanceId, IsAlwaysFreshHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string id = new_instance_id();
    EXPECT_TRUE(is_lower_hex_64(id));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_NE(new_instance_id(), derive_api_token(std::string(40, 'x')));
}

TEST(Autostart, MatchesTheWholeArgumentOnly) {
  EXPECT_TRUE(args_contain_autostart({"/usr/bin/orvo", "--autostart"}));
  EXPECT_TRUE(args_contain_autostart({"--autostart"}));  // the program path counts too
  for (const char* arg : {"--AUTOSTART", "--autostart=1", "-autostart", "--autostart "}) {
    EXPECT_FALSE(args_contain_autostart({"/usr/bin/orvo", arg})) << arg;
  }
  EXPECT_FALSE(launched_with_autostart());  // the test binary was not given it
}

TEST(StartInstant, CountsFromTheFirstRecording) {
  EXPECT_EQ(millis_since_start(), 0u);
  record_start_instant();
  const auto first = millis_since_start();
  record_start_instant();  // a second call does not move it
  EXPECT_GE(millis_since_start(), first);
}

TEST(Builder, RegistersPluginsAndStateInStartOrder) {
  auto backend = std::make_shared<platform::headless::HeadlessBackend>();
  platform::headless::TempFolders temp;
  backend->set_folders(temp.folders());
  platform::Builder builder(backend);
  configure_builder(builder, std::string(64, 'a'), std::string(64, 'b'));
  auto app = builder.build(platform::Context{});
  ASSERT_TRUE(app.ok()) << app.error();
  EXPECT_EQ(backend->plugin_names(),
            (std::vector<std::string>{"single-instance", "autostart", "clipboard-manager", "dialog",
                                      "notification", "process", "window-state"}));
  const auto plugins = backend->plugins();
  EXPECT_EQ(std::any_cast<platform::AutostartSettings>(plugins[1].settings).args,
            std::vector<std::string>{"--autostart"});
  EXPECT_EQ(std::any_cast<platform::WindowStateSettings>(plugins[6].settings).flags, 7u);
  EXPECT_EQ(
      app->core().state_order(),
      (std::vector<std::type_index>{typeid(server::CloseQuits), typeid(popup::PopupMenuSelection),
                                    typeid(server::DesktopApiToken)}));
  auto* close_quits = app->try_state<server::CloseQuits>();
  ASSERT_NE(close_quits, nullptr);
  EXPECT_FALSE(*close_quits->lock());
  EXPECT_EQ(app->try_state<server::DesktopApiToken>()->token, std::string(64, 'a'));
  EXPECT_FALSE(app->try_state<popup::PopupMenuSelection>()->lock()->has_value());
}

}  // namespace
}  // namespace orvo::core
