#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/os/fs.hpp"
#include "platform/os/process.hpp"
#include "shell/core/downloads.hpp"
#include "shell/core/main_window.hpp"
#include "shell/native_prefs/server_end_marker.hpp"
#include "shell/server/server_process.hpp"
#include "shell_app.hpp"

namespace orvo::shell_test {
namespace {

using platform::Launch;
using platform::NewWindowResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("GDK_BACKEND");
    shell.run();
  }
  platform::Window build(const std::string& url = "http://127.0.0.1:38471/") {
    auto window = core::build_main_window(shell.app(), server_url(url));
    EXPECT_TRUE(window.ok()) << (window.ok() ? "" : window.error());
    shell.backend().pump();
    return window.value();
  }
  std::vector<std::string> opened_urls() const {
    std::vector<std::string> urls;
    for (const Launch& launch : shell.backend().launches()) {
      if (launch.kind == Launch::Kind::OpenUrl) urls.push_back(launch.target);
    }
    return urls;
  }

  ShellApp shell;
};

TEST_F(MainWindow, IsBuiltHiddenUndecoratedWithTheFixedParameters) {
  build();
  auto record = shell.backend().window("main");
  ASSERT_TRUE(record.has_value());
  const platform::WindowConfig& config = record->config;
  EXPECT_EQ(config.label, "main");
  EXPECT_EQ(config.url, "http://127.0.0.1:38471/");
  EXPECT_EQ(config.title, "orvo");
  EXPECT_EQ(config.inner_size, (platform::LogicalSize{1440, 900}));
  EXPECT_EQ(config.min_inner_size, (platform::LogicalSize{900, 600}));
  EXPECT_TRUE(config.resizable);
  EXPECT_FALSE(config.visible);
  EXPECT_FALSE(config.decorations);
  EXPECT_FALSE(config.drag_drop_handler);
  EXPECT_FALSE(record->visible);
  // Without a stored theme the window follows the system.
  EXPECT_FALSE(config.theme.has_value());
  EXPECT_FALSE(config.background_color.has_value());
  EXPECT_FALSE(config.webview_background_color.has_value());
  EXPECT_THAT(config.init_scripts, ElementsAre(core::kDesktopMarkerScript));
  EXPECT_EQ(std::string(core::kDesktopMarkerScript),
            "(function(){try{document.documentElement.classList.add(\"native-desktop\");}"
            "catch(e){}})();");
  EXPECT_EQ(shell.count_lines_starting("window built, hidden (+"), 1u);
  // The process-failure watch was armed on the webview.
  EXPECT_EQ(record->process_failed_handlers.size(), 1u);
  EXPECT_EQ(core::main_window_url(), server_url());
}

TEST_F(MainWindow, ThemeSeedScriptsDifferOnlyInTheStoredDefault) {
  EXPECT_EQ(core::theme_seed_script(platform::Theme::Dark),
            "(function(){try{var t=localStorage.getItem(\"vexo-theme\");if(!t){t=\"dark\";"
            "localStorage.setItem(\"vexo-theme\",t);}var d=t===\"dark\";"
            "document.documentElement.classList.toggle(\"dark\",d);"
            "document.documentElement.style.colorScheme=d?\"dark\":\"light\";}catch(e){}})();");
  EXPECT_EQ(core::theme_seed_script(platform::Theme::Light),
            "(function(){try{var t=localStorage.getItem(\"vexo-theme\");if(!t){t=\"light\";"
            "localStorage.setItem(\"vexo-theme\",t);}var d=t===\"dark\";"
            "document.documentElement.classList.toggle(\"dark\",d);"
            "document.documentElement.style.colorScheme=d?\"dark\":\"light\";}catch(e){}})();");
}

struct ThemeCase {
  const char* prefs;  // nullptr: no file
  bool wayland;
  std::optional<platform::Theme> theme;
  std::optional<platform::Rgba> background;
};

TEST(MainWindowTheme, StoredThemeDecidesThemeScriptAndBackground) {
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("GDK_BACKEND");
  const platform::Rgba dark{28, 28, 30, 255};
  const platform::Rgba light{247, 247, 245, 255};
  const ThemeCase cases[] = {
      {nullptr, false, std::nullopt, std::nullopt},
      {R"({"theme":"dark"})", false, platform::Theme::Dark, dark},
      {R"({"theme":"light","zoom":2})", false, platform::Theme::Light, light},
      {R"({"theme":"Dark"})", false, std::nullopt, std::nullopt},
      {R"({"theme":1})", false, std::nullopt, std::nullopt},
      {R"([])", false, std::nullopt, std::nullopt},
      {R"({"theme":"dark"})", true, platform::Theme::Dark, std::nullopt},
      {R"({"theme":"light"})", true, platform::Theme::Light, std::nullopt},
  };
  for (const ThemeCase& c : cases) {
    SCOPED_TRACE(std::string(c.prefs ? c.prefs : "(no file)") + (c.wayland ? " wayland" : ""));
    ShellApp shell;
    shell.run();
    if (c.prefs) write_file(shell.folders().config / "ui-prefs.json", c.prefs);
    // Set even though empty: that already counts as Wayland.
    if (c.wayland) setenv("WAYLAND_DISPLAY", "", 1);
    auto window = core::build_main_window(shell.app(), server_url());
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(window.ok());

    const platform::WindowConfig config = shell.backend().window("main")->config;
    EXPECT_EQ(config.theme, c.theme);
    EXPECT_EQ(config.background_color, c.background);
    EXPECT_EQ(config.webview_background_color, c.background);
    if (c.theme) {
      EXPECT_THAT(config.init_scripts,
                  ElementsAre(core::theme_seed_script(*c.theme), core::kDesktopMarkerScript));
    } else {
      EXPECT_THAT(config.init_scripts, ElementsAre(core::kDesktopMarkerScript));
    }
  }
}

struct NavigationCase {
  const char* target;
  bool allowed;
  bool external;  // handed to the desktop when the user asked for it
};

TEST_F(MainWindow, NavigationGuardKeepsThePageOnTheServersOrigin) {
  build();
  const NavigationCase cases[] = {
      {"http://127.0.0.1:38471/settings?tab=2#top", true, false},
      {"http://user:pw@127.0.0.1:38471/other", true, false},
      {"http://localhost:38471/", false, true},
      {"http://127.0.0.1:38472/", false, true},
      {"https://127.0.0.1:38471/", false, true},
      {"about:blank", true, false},
      {"about:blank#x", true, false},
      {"about:blank?q", true, false},
      {"about:srcdoc", true, false},
      {"about:config", false, false},
      {"mailto:someone@example.com", false, true},
      {"file:///etc/passwd", false, false},
      {"data:text/html,hi", false, false},
      {"blob:http://127.0.0.1:38471/1234", false, false},
      {"javascript:alert(1)", false, false},
      {"vexo://open", false, false},
      {"orvo://localhost/server-stopped.html", false, false},
      {"not a url", false, false},
  };
  for (const NavigationCase& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(core::navigation_allowed(server_url(), c.target), c.allowed);
    // What a sub-frame or a script starts on its own never leaves.
    const std::size_t before = opened_urls().size();
    EXPECT_EQ(shell.backend().navigate("main", c.target), c.allowed);
    EXPECT_EQ(opened_urls().size(), before);
    // The user's own action in the top frame hands an outside link on.
    EXPECT_EQ(shell.backend().navigate("main", c.target, true), c.allowed);
    EXPECT_EQ(opened_urls().size(), before + (c.external ? 1 : 0));
  }
  EXPECT_THAT(opened_urls(), ElementsAre("http://localhost:38471/", "http://127.0.0.1:38472/",
                                         "https://127.0.0.1:38471/", "mailto:someone@example.com"));
}

TEST_F(MainWindow, RefusedNavigationsAreLoggedAtMostOnceASecond) {
  build();
  EXPECT_FALSE(shell.backend().navigate("main", "mailto:first@example.com"));
  for (int i = 0; i < 50; ++i) {
    EXPECT_FALSE(shell.backend().navigate("main", "mailto:loop@example.com"));
  }
  EXPECT_TRUE(opened_urls().empty());
  EXPECT_EQ(shell.count_lines_starting("navigation refused: "), 1u);
  EXPECT_TRUE(shell.has_line("navigation refused: mailto:first@example.com"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(shell.backend().navigate("main", "https://example.com/" + std::string(300, 'a')));
  EXPECT_TRUE(shell.has_line("navigation refused: https://example.com/" + std::string(180, 'a') +
                             "... (and 50 more since the last line)"));
}

TEST(NavigationGuard, ComparesEffectivePortsSoADefaultPortMayBeWrittenOrNot) {
  const struct {
    const char* server;
    const char* target;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1/", "http://127.0.0.1:80/page", true},
      {"http://127.0.0.1:80/", "http://127.0.0.1/page", true},
      {"http://127.0.0.1/", "http://127.0.0.1:8080/", false},
      {"https://example.test/", "https://example.test:443/", true},
      {"http://127.0.0.1:38471/", "http://127.0.0.1/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " -> " + c.target);
    EXPECT_EQ(core::navigation_allowed(server_url(c.server), c.target), c.allowed);
  }
}

TEST_F(MainWindow, DownloadsComeOnlyFromTheServersOwnOrigin) {
  build();
  const std::string page = "http://127.0.0.1:38471/app";
  struct Case {
    std::string url, page;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:38471/export?id=1", page, true},
      {"data:application/json,%7B%7D", page, true},
      {"blob:http://127.0.0.1:38471/0b5e-11", page, true},
      {"data:text/plain,x", "orvo://localhost/server-stopped.html", false},
      {"data:text/plain,x", "https://example.com/", false},
      {"blob:http://127.0.0.1:38472/0b5e-11", page, false},
      {"blob:https://example.com/0b5e-11", page, false},
      {"https://example.com/file.zip", page, false},
      {"http://localhost:38471/file.zip", page, false},
      {"https://127.0.0.1:38471/file.zip", page, false},
      {"file:///etc/passwd", page, false},
      {"not a url", page, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell.backend().download("main", {c.url, c.page}), c.allowed) << c.url;
  }
  // Refusals are logged without a query or the data itself.
  EXPECT_THAT(shell.log_lines(),
              ::testing::Contains("download refused: https://example.com/file.zip"));
  EXPECT_THAT(shell.log_lines(), ::testing::Contains("download refused: data:text/plain"));
}

TEST_F(MainWindow, DownloadsAreLoggedByNameAndSize) {
  build();
  using Kind = platform::DownloadEvent::Kind;
  shell.backend().download_event("main", {Kind::Started, "a b.csv", "/home/u/Downloads", 1, ""});
  shell.backend().download_event("main", {Kind::Started, "x", "/d", std::nullopt, ""});
  shell.backend().download_event("main", {Kind::Finished, "a b.csv", "/home/u/Downloads", 12, ""});
  shell.backend().download_event("main", {Kind::Failed, "x", "/d", 0, "cancelled"});
  auto lines = shell.log_lines();
  lines.erase(lines.begin(), std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                return l.rfind("download", 0) == 0;
              }));
  EXPECT_THAT(lines, ElementsAre("download started: a b.csv (1 byte) into /home/u/Downloads",
                                 "download started: x (size unknown) into /d",
                                 "download finished: a b.csv (12 bytes)",
                                 "download failed: x: cancelled (0 bytes received)"));
}

TEST(DownloadLog, UrlsLoseTheirQueryAndData) {
  EXPECT_EQ(core::download_log_url("http://h/a/b.zip?token=s#f"), "http://h/a/b.zip");
  EXPECT_EQ(core::download_log_url("data:text/csv;base64,QUJD"), "data:text/csv;base64");
  EXPECT_EQ(core::download_log_url("http://h/" + std::string(300, 'p')),
            "http://h/" + std::string(191, 'p') + "...");
}

TEST_F(MainWindow, NewWindowsAreAlwaysDeniedAndHandedOnOnlyForTheUser) {
  build();
  for (const char* target : {"http://127.0.0.1:38471/same-origin", "https://example.com/",
                             "mailto:a@b.c", "file:///tmp/x", "about:blank"}) {
    EXPECT_EQ(shell.backend().new_window("main", target), NewWindowResponse::Deny) << target;
    EXPECT_EQ(shell.backend().new_window("main", target, true), NewWindowResponse::Deny) << target;
  }
  EXPECT_THAT(opened_urls(), ElementsAre("http://127.0.0.1:38471/same-origin",
                                         "https://example.com/", "mailto:a@b.c"));
  EXPECT_EQ(shell.backend().windows().size(), 1u);
}

// The stopped page's query naming the log folder. A Windows path brings ':'
// and '\\', which the query carries as %XX; the rest of a temporary folder's
// path is unreserved characters and '/'.
std::string logs_query(const fs::path& folder) {
  std::string query = "?logs=";
  for (const char c : platform::os::path_text(folder)) {
    query += c == ':' ? "%3A" : c == '\\' ? "%5C" : std::string(1, c);
  }
  return query;
}

// A server process that has already ended, as the monitor would find it.
void manage_ended_server(const platform::App& app) {
  auto child = platform::os::spawn(test_child(0));
  ASSERT_TRUE(child.ok()) << child.error();
  for (int i = 0; i < 500; ++i) {
    auto status = child->try_wait();
    ASSERT_TRUE(status.ok());
    if (status.value()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  app.manage<server::ServerProcess>(std::move(child.value()));
}

TEST_F(MainWindow, NothingOfTheServersOriginLoadsOrCallsOnceTheServerIsGone) {
  build();
  const platform::Caller page{"main", "main", "http://127.0.0.1:38471/index.html"};
  const platform::Caller own{"main", "main", "orvo://localhost/index.html"};
  EXPECT_TRUE(core::call_admitted(shell.app(), page));
  EXPECT_FALSE(core::server_has_exited(shell.app()));
  EXPECT_FALSE(shell.backend().navigate("main", "orvo://localhost/server-stopped.html"));

  manage_ended_server(shell.app());
  EXPECT_TRUE(core::server_has_exited(shell.app()));
  // Someone else may serve the freed port now: no call of that origin, no load.
  EXPECT_FALSE(core::call_admitted(shell.app(), page));
  EXPECT_TRUE(core::call_admitted(shell.app(), own));
  EXPECT_FALSE(shell.backend().navigate("main", "http://127.0.0.1:38471/"));
  EXPECT_FALSE(shell.backend().navigate("main", "about:srcdoc"));
  shell.backend().pump();
  // The window shows the shell's own page naming the log folder, once.
  const std::string stopped = core::server_stopped_page_url(shell.app());
  EXPECT_EQ(stopped, "orvo://localhost/server-stopped.html" + logs_query(shell.folders().log));
  EXPECT_THAT(shell.backend().window("main")->navigations, ElementsAre(stopped));
  EXPECT_TRUE(shell.backend().navigate("main", stopped));
  EXPECT_TRUE(shell.has_line("navigation refused: http://127.0.0.1:38471/"));
  EXPECT_TRUE(opened_urls().empty());
  // The engine refuses the endpoints too, for whatever the old document
  // still loads, and the end is on record for the next start.
  EXPECT_THAT(shell.backend().host_block_events(),
              ElementsAre("block 127.0.0.1:38471,localhost:38471"));
  EXPECT_TRUE(native_prefs::server_end_marker_present(shell.app()));
}

// A window built once the server is gone (it ended during the start, or the
// window is rebuilt after a webview failure) shows the shell's page too.
TEST_F(MainWindow, AWindowBuiltAfterTheEndShowsTheStoppedPage) {
  core::show_server_stopped(shell.app());
  shell.backend().pump();
  build();
  EXPECT_THAT(shell.backend().window("main")->navigations,
              ElementsAre(core::server_stopped_page_url(shell.app())));
  EXPECT_FALSE(shell.backend().navigate("main", "http://127.0.0.1:38471/"));
}

TEST_F(MainWindow, TheStoppedPageNamesAnyLogFolderAsText) {
  auto folders = shell.folders();
  build();
  core::show_server_stopped(shell.app());
  core::show_server_stopped(shell.app());
  shell.backend().pump();
  const auto navigations = shell.backend().window("main")->navigations;
  ASSERT_EQ(navigations.size(), 1u);
  auto url = platform::url::parse(navigations[0]);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->search(), logs_query(folders.log));
  EXPECT_EQ(core::server_stopped_page_url(shell.app()).find_first_of(" &#<>\"'"),
            std::string::npos);
}

TEST_F(MainWindow, PageLoadsAreLoggedAndTitlesFollowThePage) {
  build();
  shell.backend().page_load("main", platform::PageLoadEvent::Started);
  shell.backend().page_load("main", platform::PageLoadEvent::Finished);
  shell.backend().title_changed("main", "Sessions · orvo");
  auto lines = shell.log_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_THAT(lines[lines.size() - 2], HasSubstr("page load started (+"));
  EXPECT_THAT(lines[lines.size() - 1], HasSubstr("page load finished (+"));
  EXPECT_EQ(shell.backend().window("main")->title, "Sessions · orvo");
}

TEST_F(MainWindow, FailedBuildReturnsThePlatformErrorAndKeepsTheNewUrl) {
  build("http://127.0.0.1:40001/");
  shell.backend().fail_window_builds("no display");
  auto failed = core::build_main_window(shell.app(), server_url("http://127.0.0.1:40002/"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no display");
  EXPECT_EQ(core::main_window_url(), server_url("http://127.0.0.1:40002/"));
  EXPECT_EQ(shell.count_lines_starting("window built, hidden"), 1u);
}

TEST_F(MainWindow, UnreachableWebviewIsLoggedAndTheWindowStillReturned) {
  shell.backend().fail_webview_access("engine gone");
  auto window = core::build_main_window(shell.app(), server_url());
  shell.backend().pump();
  ASSERT_TRUE(window.ok());
  const bool logged =
      shell.has_line("webview recovery: could not reach the webview: engine gone") ||
      shell.has_line("webview recovery: could not watch process failures: engine gone");
  EXPECT_TRUE(logged);
}

TEST(MainWindowOptions, DefaultsAreThePageLoadFallbackAndTheDeadline) {
  EXPECT_EQ(core::MainWindowOptions{}.page_load_reveal_delay, std::chrono::milliseconds(1500));
  EXPECT_EQ(core::SetupOptions{}.reveal_deadline, std::chrono::seconds(6));
}

}  // namespace
}  // namespace orvo::shell_test
