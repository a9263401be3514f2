#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "shell/core/commands.hpp"
#include "unit/commands/call_harness.hpp"

#include "support/files.hpp"

namespace orvo::core {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using platform::Launch;
using test_commands::Answer;
using test_commands::failure;
using test_commands::ShellApp;
using test_commands::ShellOptions;
using test_commands::success;

using test_support::read_file;

std::string invalid_args_prefix(const std::string& key, const std::string& command) {
  return "invalid args `" + key + "` for command `" + command + "`: ";
}

// A failure whose text is the bridge's invalid-args text for the key.
::testing::AssertionResult names_key(const std::optional<Answer>& answer, const std::string& key,
                                     const std::string& command) {
  if (!answer) return ::testing::AssertionFailure() << "no answer";
  if (answer->ok || !answer->value.is_string()) {
    return ::testing::AssertionFailure() << "not a failure text: " << answer->value.dump();
  }
  const auto text = answer->value.get<std::string>();
  if (!text.starts_with(invalid_args_prefix(key, command))) {
    return ::testing::AssertionFailure() << text;
  }
  return ::testing::AssertionSuccess();
}

void poison(platform::Guarded<bool>& guarded) {
  try {
    auto guard = guarded.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(Dispatch, NamesOutsideTheFifteenAreLeftToTheBridge) {
  ShellApp shell;
  for (const char* name :
       {"Quit_app", "quit_app ", "", "show_main_window", "plugin:window|close", "QUIT_APP"}) {
    auto sent = shell.send(name);
    EXPECT_FALSE(sent.handled) << name;
    EXPECT_FALSE(sent.answered_inline) << name;
  }
}

TEST(Dispatch, CommandsWithoutMembersIgnoreAnyPayload) {
  ShellApp shell;
  const platform::Payload payloads[] = {
      Json::object(), Json::array({1, 2}), Json(7),
      Json(nullptr),  Json{{"theme", 3}},  platform::RawBytes{0xff, 0x00}};
  for (const auto& payload : payloads) {
    EXPECT_EQ(shell.call("window_painted", payload), success(nullptr));
    EXPECT_EQ(shell.call("get_desktop_api_token", payload), success(ShellApp::kToken));
    EXPECT_EQ(shell.call("clear_app_cache", payload), success(0));
  }
}

TEST(Dispatch, WindowPaintedChangesNothing) {
  ShellApp shell;
  const auto before = shell.backend().window("main");
  EXPECT_EQ(shell.call("window_painted"), success(nullptr));
  const auto after = shell.backend().window("main");
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->shows, before->shows);
  EXPECT_EQ(after->visible, before->visible);
  EXPECT_TRUE(shell.backend().launches().empty());
}

TEST(Dispatch, QuitAppAsksTheLoopToExitWithZero) {
  ShellApp shell;
  EXPECT_EQ(shell.call("quit_app"), success(nullptr));
  shell.backend().pump_until([&] { return shell.backend().exit_code().has_value(); });
  EXPECT_EQ(shell.backend().exit_code(), 0);
}

TEST(Dispatch, ShowMainWindowCmdShowsTheWindow) {
  ShellApp shell;
  EXPECT_EQ(shell.call("show_main_window_cmd"), success(nullptr));
  auto window = shell.backend().window("main");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->visible);
  EXPECT_GE(window->shows, 1);
}

TEST(AppReady, ReasonKeepsTheFirstEightyScalarValues) {
  struct Case {
    std::optional<std::string> reason;
    std::string expected;
  };
  std::string ascii100(100, 'a');
  std::string two_byte90;
  for (int i = 0; i < 90; ++i) two_byte90 += "\xC3\xA9";  // é
  std::string four_byte81;
  for (int i = 0; i < 81; ++i) four_byte81 += "\xF0\x9F\x98\x80";  // an emoji
  const Case cases[] = {
      {std::nullopt, "ui ready ()"},
      {"", "ui ready ()"},
      {"boot", "ui ready (boot)"},
      {ascii100, "ui ready (" + ascii100.substr(0, 80) + ")"},
      {std::string(80, 'b'), "ui ready (" + std::string(80, 'b') + ")"},
      {two_byte90, "ui ready (" + two_byte90.substr(0, 160) + ")"},
      {four_byte81, "ui ready (" + four_byte81.substr(0, 320) + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui_ready_reason(c.reason), c.expected);
}

TEST(AppReady, PostsTheRevealAndAnswersNullBeforeItRuns) {
  ShellApp shell;
  for (const Json& payload : {Json::object(), Json{{"reason", nullptr}}, Json{{"reason", "x"}}}) {
    auto sent = shell.send("app_ready", payload);
    EXPECT_TRUE(sent.handled);
    // Answered inside the dispatcher, with the reveal still queued.
    EXPECT_TRUE(sent.answered_inline);
    EXPECT_EQ(sent.slot->answer(), success(nullptr));
    EXPECT_GE(shell.backend().pump(), 1u);
  }
}

TEST(AppReady, ReasonOfAnotherTypeIsRefused) {
  ShellApp shell;
  EXPECT_TRUE(names_key(shell.call("app_ready", Json{{"reason", 5}}), "reason", "app_ready"));
  EXPECT_EQ(shell.backend().pump(), 0u);
}

TEST(AppReady, LoopThatIsGoneAnswersTheFrameworksFailure) {
  ShellApp shell;
  shell.backend().close_loop();
  auto answer = shell.call("app_ready");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  ASSERT_TRUE(answer->value.is_string());
  EXPECT_FALSE(answer->value.get<std::string>().empty());
}

TEST(SetCloseQuits, StoresTheFlag) {
  ShellApp shell;
  auto* flag = shell.app().try_state<server::CloseQuits>();
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(shell.call("set_close_quits", Json{{"quit", true}}), success(nullptr));
  EXPECT_TRUE(*flag->lock());
  EXPECT_EQ(shell.call("set_close_quits", Json{{"quit", false}}), success(nullptr));
  EXPECT_FALSE(*flag->lock());
}

TEST(SetCloseQuits, RefusedArgumentsLeaveTheFlag) {
  ShellApp shell;
  auto* flag = shell.app().try_state<server::CloseQuits>();
  *flag->lock() = true;
  const platform::Payload payloads[] = {Json{{"quit", "true"}},  Json{{"quit", 1}},
                                        Json{{"quit", nullptr}}, Json::object(),
                                        Json::array(),           platform::RawBytes{1}};
  for (const auto& payload : payloads) {
    EXPECT_TRUE(names_key(shell.call("set_close_quits", payload), "quit", "set_close_quits"));
    EXPECT_TRUE(*flag->lock());
  }
}

TEST(SetCloseQuits, PoisonedLockIsReportedAndTheFlagKept) {
  ShellApp shell;
  auto* flag = shell.app().try_state<server::CloseQuits>();
  poison(*flag);
  EXPECT_EQ(shell.call("set_close_quits", Json{{"quit", true}}),
            failure("close-behavior lock poisoned"));
  EXPECT_FALSE(*flag->lock());
}

TEST(SetCloseQuits, WithoutTheStateAnswersNull) {
  ShellApp shell(ShellOptions{.manage_close_quits = false});
  EXPECT_EQ(shell.call("set_close_quits", Json{{"quit", true}}), success(nullptr));
}

class SetUiTheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // The background colours are set only off Wayland.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("GDK_BACKEND");
  }
  fs::path prefs_file(const ShellApp& shell) const {
    return shell.folders().config / "ui-prefs.json";
  }
  void store(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
};

TEST_F(SetUiTheme, OnlyTheExactNamesAreAccepted) {
  ShellApp shell;
  const std::string refused = "theme must be \"light\" or \"dark\"";
  ASSERT_EQ(refused.size(), 31u);
  for (const char* theme : {"Dark", " dark", "", "light ", "LIGHT", "system"}) {
    EXPECT_EQ(shell.call("set_ui_theme", Json{{"theme", theme}}), failure(refused)) << theme;
  }
  EXPECT_FALSE(fs::exists(prefs_file(shell)));
  auto window = shell.backend().window("main");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->theme);
  EXPECT_TRUE(
      names_key(shell.call("set_ui_theme", Json{{"theme", true}}), "theme", "set_ui_theme"));
  EXPECT_TRUE(names_key(shell.call("set_ui_theme"), "theme", "set_ui_theme"));
}

TEST_F(SetUiTheme, DarkIsStoredAndAppliedToTheWindow) {
  ShellApp shell;
  store(prefs_file(shell), R"({"zoom": 1.5, "theme": "light"})");
  EXPECT_EQ(shell.call("set_ui_theme", Json{{"theme", "dark"}}), success(nullptr));
  EXPECT_EQ(read_file(prefs_file(shell)), "{\n  \"theme\": \"dark\",\n  \"zoom\": 1.5\n}");
  auto window = shell.backend().window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->theme, platform::Theme::Dark);
  EXPECT_EQ(window->background_color, (platform::Rgba{28, 28, 30, 255}));
  EXPECT_EQ(window->webview_background_color, (platform::Rgba{28, 28, 30, 255}));

  EXPECT_EQ(shell.call("set_ui_theme", Json{{"theme", "light"}}), success(nullptr));
  window = shell.backend().window("main");
  EXPECT_EQ(window->theme, platform::Theme::Light);
  EXPECT_EQ(window->background_color, (platform::Rgba{247, 247, 245, 255}));
  EXPECT_EQ(window->webview_background_color, (platform::Rgba{247, 247, 245, 255}));
}

TEST_F(SetUiTheme, OnWaylandOnlyTheThemeChanges) {
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  ShellApp shell;
  EXPECT_EQ(shell.call("set_ui_theme", Json{{"theme", "dark"}}), success(nullptr));
  auto window = shell.backend().window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->theme, platform::Theme::Dark);
  EXPECT_FALSE(window->background_color);
  EXPECT_FALSE(window->webview_background_color);
  unsetenv("WAYLAND_DISPLAY");
}

TEST_F(SetUiTheme, DocumentThatIsNotAnObjectIsReplaced) {
  ShellApp shell;
  store(prefs_file(shell), "[]");
  EXPECT_EQ(shell.call("set_ui_theme", Json{{"theme", "light"}}), success(nullptr));
  EXPECT_EQ(read_file(prefs_file(shell)), "{\n  \"theme\": \"light\"\n}");
}

TEST_F(SetUiTheme, WithoutTheWindowOnlyTheFileChanges) {
  ShellApp shell(ShellOptions{.main_window = false});
  store(prefs_file(shell), R"({"serverPort": 38471})");
  EXPECT_EQ(shell.call("set_ui_theme", Json{{"theme", "dark"}}), success(nullptr));
  EXPECT_EQ(read_file(prefs_file(shell)), "{\n  \"serverPort\": 38471,\n  \"theme\": \"dark\"\n}");
}

TEST_F(SetUiTheme, WriteFailureIsAnsweredAndTheWindowUntouched) {
  ShellApp shell;
  fs::create_directories(shell.folders().config.parent_path());
  std::ofstream(shell.folders().config) << "a file where the folder belongs";
  auto answer = shell.call("set_ui_theme", Json{{"theme", "dark"}});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->value.get<std::string>().find("(os error "), std::string::npos);
  auto window = shell.backend().window("main");
  EXPECT_FALSE(window->theme);
  EXPECT_FALSE(window->background_color);
}

TEST(OpenPath, ExistingFolderOrFileIsOpenedMissingOneRefused) {
  ShellApp shell;
  const fs::path folder = shell.folders().local_data / "open me";
  fs::create_directories(folder);
  const fs::path file = folder / "notes.txt";
  std::ofstream(file) << "x";
  EXPECT_EQ(shell.call("open_path", Json{{"path", folder.string()}}), success(nullptr));
  EXPECT_EQ(shell.call("open_path", Json{{"path", file.string()}}), success(nullptr));
  const std::string missing = (folder / "gone").string();
  EXPECT_EQ(shell.call("open_path", Json{{"path", missing}}),
            failure("Path does not exist: " + missing));
  EXPECT_EQ(shell.call("open_path", Json{{"path", ""}}), failure("Path does not exist: "));
  const auto launches = shell.backend().launches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].kind, Launch::Kind::OpenPath);
  EXPECT_EQ(launches[0].target, folder.string());
  EXPECT_EQ(launches[1].target, file.string());
  EXPECT_TRUE(names_key(shell.call("open_path"), "path", "open_path"));
  EXPECT_TRUE(names_key(shell.call("open_path", Json{{"path", 3}}), "path", "open_path"));
}

TEST(RevealItemInDir, ExistingItemIsShownSelected) {
  ShellApp shell;
  const fs::path file = shell.folders().local_data / "a b.txt";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  EXPECT_EQ(shell.call("reveal_item_in_dir", Json{{"path", file.string()}}), success(nullptr));
  const std::string missing = file.string() + ".missing";
  EXPECT_EQ(shell.call("reveal_item_in_dir", Json{{"path", missing}}),
            failure("Path does not exist: " + missing));
  const auto launches = shell.backend().launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].kind, Launch::Kind::RevealItem);
  EXPECT_EQ(launches[0].target, file.string());
}

TEST(OpenLogDir, CreatesTheMissingFolderAndOpensIt) {
  ShellApp shell;
  ASSERT_FALSE(fs::exists(shell.folders().log));
  EXPECT_EQ(shell.call("open_log_dir", platform::RawBytes{}), success(nullptr));
  EXPECT_TRUE(fs::is_directory(shell.folders().log));
  const auto launches = shell.backend().launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].kind, Launch::Kind::OpenPath);
  EXPECT_EQ(launches[0].target, shell.folders().log.string());
}

TEST(OpenExternalUrl, OnlyWebAndMailLinksLeave) {
  ShellApp shell;
  const std::string refused = "Only http, https, and mailto URLs can be opened externally";
  ASSERT_EQ(refused.size(), 58u);
  for (const char* url : {"ftp://example.com/file", "javascript:alert(1)", "file:///etc/passwd",
                          "data:text/plain,hi", "orvo://localhost/"}) {
    EXPECT_EQ(shell.call("open_external_url", Json{{"url", url}}), failure(refused)) << url;
  }
  EXPECT_TRUE(shell.backend().launches().empty());

  struct Case {
    const char* sent;
    const char* handed_on;
  };
  const Case cases[] = {
      {"HTTPS://EXAMPLE.com", "https://example.com/"},
      {"http://example.com/a b", "http://example.com/a%20b"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell.call("open_external_url", Json{{"url", c.sent}}), success(nullptr));
  }
  const auto launches = shell.backend().launches();
  ASSERT_EQ(launches.size(), std::size(cases));
  for (std::size_t i = 0; i < launches.size(); ++i) {
    EXPECT_EQ(launches[i].kind, Launch::Kind::OpenUrl);
    EXPECT_EQ(launches[i].target, cases[i].handed_on);
  }
}

TEST(OpenExternalUrl, TextThatIsNotAnAbsoluteUrlAnswersTheParsersError) {
  ShellApp shell;
  for (const char* text : {"example.com/page", "", "http://"}) {
    auto parsed = platform::url::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(shell.call("open_external_url", Json{{"url", text}}), failure(parsed.error()));
  }
  EXPECT_EQ(platform::url::parse("example.com/page").error(), "relative URL without a base");
  EXPECT_TRUE(shell.backend().launches().empty());
  EXPECT_TRUE(names_key(shell.call("open_external_url"), "url", "open_external_url"));
}

TEST(GetDesktopApiToken, AnswersTheSameTokenEveryTime) {
  ShellApp shell;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(shell.call("get_desktop_api_token", Json{{"token", "other"}}),
              success(ShellApp::kToken));
  }
}

TEST(ListAppsForFile, AnswersAnEmptyListForAnyPathText) {
  ShellApp shell;
  EXPECT_EQ(shell.call("list_apps_for_file", Json{{"path", ""}}), success(Json::array()));
  EXPECT_EQ(shell.call("list_apps_for_file", Json{{"path", "/nowhere"}}), success(Json::array()));
  EXPECT_TRUE(names_key(shell.call("list_apps_for_file"), "path", "list_apps_for_file"));
  EXPECT_TRUE(
      names_key(shell.call("list_apps_for_file", Json{{"path", 1}}), "path", "list_apps_for_file"));
}

TEST(OpenPathWith, ArgumentsAreTakenPathFirstThenRefused) {
  ShellApp shell;
  EXPECT_TRUE(
      names_key(shell.call("open_path_with", Json{{"path", "/a"}}), "app", "open_path_with"));
  EXPECT_TRUE(
      names_key(shell.call("open_path_with", Json{{"app", "x"}}), "path", "open_path_with"));
  EXPECT_TRUE(names_key(shell.call("open_path_with"), "path", "open_path_with"));
  const std::string refused = "Open With is only supported on macOS";
  ASSERT_EQ(refused.size(), 36u);
  EXPECT_EQ(shell.call("open_path_with", Json{{"path", "/a"}, {"app", "x"}}), failure(refused));
  EXPECT_TRUE(shell.backend().launches().empty());
}

TEST(AsyncCommands, AreAnsweredOnceEach) {
  ShellApp shell;
  std::vector<ShellApp::Sent> sent;
  for (int i = 0; i < 4; ++i) {
    sent.push_back(shell.send("clear_app_cache"));
    sent.push_back(shell.send("list_apps_for_file", Json{{"path", "p"}}));
    sent.push_back(shell.send("open_path_with"));
  }
  for (const auto& s : sent) {
    EXPECT_TRUE(s.handled);
    EXPECT_TRUE(shell.wait(s));
  }
  shell.backend().pump();
  for (const auto& s : sent) EXPECT_EQ(s.slot->answers(), 1);
}

TEST(ClearAppCache, TwoCallsAtOnceBothAnswerACount) {
  ShellApp shell;
  const fs::path compile_cache = shell.folders().cache / "node-compile-cache";
  fs::create_directories(compile_cache);
  std::ofstream(compile_cache / "a", std::ios::binary) << std::string(100, 'x');
  auto first = shell.send("clear_app_cache");
  auto second = shell.send("clear_app_cache");
  auto a = shell.wait(first);
  auto b = shell.wait(second);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->ok && b->ok);
  ASSERT_TRUE(a->value.is_number_unsigned() && b->value.is_number_unsigned());
  // Both may have measured the folder before either removed it.
  EXPECT_GE(a->value.get<std::uint64_t>() + b->value.get<std::uint64_t>(), 100u);
  EXPECT_FALSE(fs::exists(compile_cache));
}

}  // namespace
}  // namespace orvo::core
