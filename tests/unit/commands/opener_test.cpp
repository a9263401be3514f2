#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/fs.hpp"
#include "platform/os/windows/command_line.hpp"
#include "shell/core/opener.hpp"
#include "unit/commands/call_harness.hpp"

namespace orvo::core {
namespace {

namespace fs = std::filesystem;
using platform::Launch;
using test_commands::ShellApp;

platform::url::Url parsed(const char* text) {
  auto url = platform::url::parse(text);
  if (!url) throw std::runtime_error(url.error());
  return url.value();
}

TEST(OpenExternal, OtherSchemesAreDroppedWithoutAWord) {
  ShellApp shell;
  for (const char* text : {"javascript:alert(1)", "file:///tmp/x", "ftp://example.com/",
                           "data:text/html,<b>x</b>", "ws://example.com/", "about:blank"}) {
    open_external(shell.app(), parsed(text));
  }
  EXPECT_TRUE(shell.backend().launches().empty());
  open_external(shell.app(), parsed("MAILTO:a@example.com"));
  open_external(shell.app(), parsed("HTTPS://Example.COM"));
  const auto launches = shell.backend().launches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].kind, Launch::Kind::OpenUrl);
  EXPECT_EQ(launches[0].target, "mailto:a@example.com");
  EXPECT_EQ(launches[1].target, "https://example.com/");
}

TEST(OpenInExplorer, RelativePathIsTestedAgainstTheCurrentFolderAndHandedOnAbsolute) {
  ShellApp shell;
  const fs::path base = shell.folders().local_data;
  fs::create_directories(base / "sub dir");
  std::ofstream(base / "--help") << "x";
  const fs::path before = fs::current_path();
  fs::current_path(base);
  auto opened = open_in_explorer(shell.app(), "sub dir");
  auto option_like = open_in_explorer(shell.app(), "--help");
  auto revealed = reveal_item_in_dir(shell.app(), "./sub dir/../--help");
  auto missing = open_in_explorer(shell.app(), "other");
  fs::current_path(before);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(option_like.ok()) << option_like.error();
  ASSERT_TRUE(revealed.ok()) << revealed.error();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Path does not exist: other");
  const auto launches = shell.backend().launches();
  ASSERT_EQ(launches.size(), 3u);
  // A relative "--help" would reach the launcher as an option.
  EXPECT_EQ(launches[0].target, (base / "sub dir").string());
  EXPECT_EQ(launches[1].target, (base / "--help").string());
  EXPECT_EQ(launches[2].kind, Launch::Kind::RevealItem);
  EXPECT_EQ(launches[2].target, (base / "--help").string());
}

TEST(OpenInExplorer, NamesBeyondAsciiAreFoundAndHandedOnAsTheirText) {
  ShellApp shell;
  const fs::path folder = shell.folders().local_data / fs::path(u8"caf\u00e9 \u2603 \U0001F600");
  fs::create_directories(folder);
  const std::string text = platform::os::path_text(folder);
  ASSERT_EQ(text.substr(text.size() - 14), "caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x98\x80");
  auto opened = open_in_explorer(shell.app(), text);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const auto launches = shell.backend().launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].target, text);
}

TEST(OpenInExplorer, MalformedNamesDoNotExist) {
  ShellApp shell;
  const fs::path folder = shell.folders().local_data;
  fs::create_directories(folder);
  // Only the part before the NUL byte exists; the name as a whole does not.
  const std::string with_nul = folder.string() + std::string(1, '\0') + "tail";
  auto opened = open_in_explorer(shell.app(), with_nul);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "Path does not exist: " + with_nul);
  auto revealed = reveal_item_in_dir(shell.app(), with_nul);
  ASSERT_FALSE(revealed.ok());
  EXPECT_TRUE(shell.backend().launches().empty());
}

TEST(WindowsForms, ProgramsAndArguments) {
  EXPECT_EQ(windows_open_launch("C:\\Users\\me\\My Files"),
            (WindowsLaunch{"explorer.exe", {"C:\\Users\\me\\My Files"}}));
  EXPECT_EQ(windows_select_launch("C:\\a b\\c.txt"),
            (WindowsLaunch{"explorer.exe", {"/select,C:\\a b\\c.txt"}}));
  EXPECT_EQ(
      windows_link_launch(parsed("HTTPS://EXAMPLE.com")),
      (WindowsLaunch{"rundll32.exe", {"url.dll,FileProtocolHandler", "https://example.com/"}}));
}

TEST(WindowsForms, CommandLinesQuoteTheWholeSelectArgument) {
  namespace win = platform::os::windows;
  auto select = windows_select_launch("C:\\a b\\c.txt");
  EXPECT_EQ(win::join_windows_command_line(select.program, select.arguments),
            "\"explorer.exe\" \"/select,C:\\a b\\c.txt\"");
  auto open = windows_open_launch("C:\\plain");
  EXPECT_EQ(win::join_windows_command_line(open.program, open.arguments),
            "\"explorer.exe\" C:\\plain");
  auto link = windows_link_launch(parsed("https://example.com/?q=a\"b"));
  EXPECT_EQ(win::join_windows_command_line(link.program, link.arguments),
            "\"rundll32.exe\" url.dll,FileProtocolHandler https://example.com/?q=a%22b");
}

// How the child's C runtime splits the arguments after the program back out
// of a command line (2n backslashes and a quote: n backslashes and a quote
// toggle; 2n+1: n backslashes and a literal quote).
std::vector<std::string> split_arguments(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument.push_back('"');
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
          argument.push_back(line[i++]);
        }
      }
    }
    out.push_back(argument);
  }
  return out;
}

TEST(WindowsQuoting, ArgumentsSplitBackToThemselves) {
  namespace win = platform::os::windows;
  const std::vector<std::string> arguments = {"",
                                              "plain",
                                              "two words",
                                              "\t",
                                              "C:\\dir\\",
                                              "C:\\my dir\\",
                                              "say \"hi\"",
                                              "a\\\"b",
                                              "\\\\\"",
                                              "\"",
                                              " ",
                                              "end\\\\",
                                              "/select,C:\\Program Files\\x.txt",
                                              "\\\\server\\share"};
  const std::string line = win::join_windows_command_line("prog.exe", arguments);
  ASSERT_TRUE(line.starts_with("\"prog.exe\" "));
  EXPECT_EQ(split_arguments(line.substr(std::string("\"prog.exe\" ").size())), arguments);
}

TEST(WindowsQuoting, ArgumentsFollowTheUsualConvention) {
  namespace win = platform::os::windows;
  struct Case {
    const char* argument;
    const char* written;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "plain"},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\dir\\", "C:\\dir\\"},              // unquoted: trailing backslashes stay
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // quoted: doubled before the closing quote
      {"say \"hi\"", "\"say \\\"hi\\\"\""},    // embedded quotes escaped
      {"a\\\"b", "a\\\\\\\"b"},                // backslash before a quote doubled, quote escaped
      {"a\\\\b", "a\\\\b"},                    // backslashes elsewhere stay
      {"\"", "\\\""},
      {"new\nline", "new\nline"},  // only blanks and tabs call for quotes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::quote_windows_argument(c.argument), c.written) << c.argument;
  }
  EXPECT_EQ(win::join_windows_command_line("prog.exe", {}), "\"prog.exe\"");
  EXPECT_EQ(win::join_windows_command_line("prog.exe", {"", "a b"}), "\"prog.exe\" \"\" \"a b\"");
}

}  // namespace
}  // namespace orvo::core
