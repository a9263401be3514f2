#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/native_prefs/prefs.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace orvo::native_prefs {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;

class Prefs : public ::testing::Test {
 protected:
  test_support::TestApp app;
  fs::path prefs_file() const { return app.folders().config / "ui-prefs.json"; }
  fs::path version_file() const { return app.folders().config / "last-version.json"; }
  void store(const fs::path& path, const std::string& bytes) {
    test_support::write_file(path, bytes);
  }
};

TEST_F(Prefs, NoFolderNoFileReadsEmptyAndSavingThePortCreatesBoth) {
  EXPECT_EQ(read_ui_prefs(app.app()), platform::Json::object());
  save_server_port(app.app(), 38471);
  EXPECT_EQ(read_file(prefs_file()), "{\n  \"serverPort\": 38471\n}");
}

TEST_F(Prefs, RewriteKeepsUnknownMembersInKeyOrder) {
  store(prefs_file(), R"({"zoom": 1.5, "theme": "dark"})");
  save_server_port(app.app(), 38472);
  EXPECT_EQ(read_file(prefs_file()),
            "{\n  \"serverPort\": 38472,\n  \"theme\": \"dark\",\n  \"zoom\": 1.5\n}");
}

TEST_F(Prefs, DocumentsThatAreNotObjectsOrNotValidReadEmpty) {
  const char* documents[] = {"[]",
                             "42",
                             "\"dark\"",
                             "true",
                             "null",
                             "{\"theme\"",
                             "\xEF\xBB\xBF{}",
                             "{} trailing",
                             "{\"a\":\"\xFF\"}",
                             ""};
  for (const char* document : documents) {
    store(prefs_file(), document);
    EXPECT_EQ(read_ui_prefs(app.app()), platform::Json::object()) << document;
  }
  store(prefs_file(), "[]");
  platform::Json prefs = read_ui_prefs(app.app());
  prefs["theme"] = "light";
  ASSERT_TRUE(write_ui_prefs(app.app(), prefs).ok());
  EXPECT_EQ(read_file(prefs_file()), "{\n  \"theme\": \"light\"\n}");
}

TEST_F(Prefs, WrittenFormKeepsNonAsciiAndEmptyObjects) {
  platform::Json document = {{"name", "显示"}, {"nested", platform::Json::object()}};
  ASSERT_TRUE(write_ui_prefs(app.app(), document).ok());
  EXPECT_EQ(read_file(prefs_file()), "{\n  \"name\": \"显示\",\n  \"nested\": {}\n}");
}

TEST_F(Prefs, WriteFailureReportsTheOsError) {
  // A plain file where the configuration folder should be.
  fs::create_directories(app.folders().config.parent_path());
  std::ofstream(app.folders().config) << "not a folder";
  auto written = write_ui_prefs(app.app(), platform::Json::object());
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
}

TEST(Theme, ParsesOnlyTheExactNames) {
  EXPECT_EQ(parse_theme("light"), platform::Theme::Light);
  EXPECT_EQ(parse_theme("dark"), platform::Theme::Dark);
  for (const char* text : {"LIGHT", "Dark", "dark ", " dark", ""}) {
    EXPECT_EQ(parse_theme(text), std::nullopt) << text;
  }
}

TEST_F(Prefs, StoredThemeNeedsAStringMember) {
  const std::pair<const char*, std::optional<platform::Theme>> cases[] = {
      {R"({"theme":"dark"})", platform::Theme::Dark},
      {R"({"theme":"light"})", platform::Theme::Light},
      {R"({"theme":"Dark"})", std::nullopt},
      {R"({"theme":1})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& [document, theme] : cases) {
    store(prefs_file(), document);
    EXPECT_EQ(stored_theme(app.app()), theme) << document;
  }
}

TEST(Wayland, EnvironmentTest) {
  struct Case {
    const char* wayland_display;  // nullptr: unset
    const char* gdk_backend;
    bool expected;
  } cases[] = {
      {"", nullptr, true},         {"wayland-0", nullptr, true}, {nullptr, "x11,wayland", true},
      {nullptr, "Wayland", false}, {nullptr, "x11", false},      {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    c.wayland_display ? setenv("WAYLAND_DISPLAY", c.wayland_display, 1)
                      : unsetenv("WAYLAND_DISPLAY");
    c.gdk_backend ? setenv("GDK_BACKEND", c.gdk_backend, 1) : unsetenv("GDK_BACKEND");
    EXPECT_EQ(is_wayland_display(), c.expected) << (c.wayland_display ? c.wayland_display : "-")
                                                << " / " << (c.gdk_backend ? c.gdk_backend : "-");
  }
}

TEST_F(Prefs, LastVersionIsCurrentOnlyForTheExactVersionString) {
  EXPECT_FALSE(last_version_is_current(app.app()));  // no file
  const std::pair<const char*, bool> cases[] = {
      {R"({"version":"0.4.0"})", true}, {R"({"version":"0.3.9"})", false},
      {R"({"version":4})", false},      {R"({})", false},
      {R"(["0.4.0"])", false},          {R"({"version":)", false},
  };
  for (const auto& [document, current] : cases) {
    store(version_file(), document);
    EXPECT_EQ(last_version_is_current(app.app()), current) << document;
  }
}

TEST_F(Prefs, WrittenLastVersionIsExactlyThreeLines) {
  write_last_version(app.app());
  EXPECT_EQ(read_file(version_file()), "{\n  \"version\": \"0.4.0\"\n}");
  EXPECT_TRUE(last_version_is_current(app.app()));
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(app.folders().config)) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace orvo::native_prefs
