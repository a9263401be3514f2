#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/os/windows/environment.hpp"
#include "platform/os/windows/exit_code.hpp"
#include "platform/os/windows/path_list.hpp"
#include "platform/os/windows/verbatim_path.hpp"

namespace orvo::platform::os::windows {
namespace {

struct VerbatimCase {
  std::string input;
  std::string expected;
};

TEST(StripVerbatimPrefix, Table) {
  const std::string too_long_name(256, 'a');
  // 4 + 3 + 253 = 260 units in all, then one more.
  const std::string at_limit = "\\\\?\\C:\\" + std::string(253, 'b');
  const std::string past_limit = "\\\\?\\C:\\" + std::string(254, 'b');
  const VerbatimCase cases[] = {
      {"\\\\?\\C:\\Apps\\orvo", "C:\\Apps\\orvo"},
      {"\\\\?\\d:\\", "d:\\"},
      {"\\\\?\\C:\\Apps\\\\orvo\\", "C:\\Apps\\\\orvo\\"},
      {"\\\\?\\C:\\Apps\\caf\xc3\xa9", "C:\\Apps\\caf\xc3\xa9"},
      {at_limit, at_limit.substr(4)},
      // stays verbatim
      {past_limit, past_limit},
      {"\\\\?\\C:\\" + too_long_name, "\\\\?\\C:\\" + too_long_name},
      {"\\\\?\\UNC\\server\\share\\orvo", "\\\\?\\UNC\\server\\share\\orvo"},
      {"\\\\.\\C:\\Apps", "\\\\.\\C:\\Apps"},
      {"C:\\Apps\\orvo", "C:\\Apps\\orvo"},
      {"\\\\?\\C:", "\\\\?\\C:"},
      {"\\\\?\\C:Apps", "\\\\?\\C:Apps"},
      {"\\\\?\\C:\\Apps\\con.x\\orvo", "\\\\?\\C:\\Apps\\con.x\\orvo"},
      {"\\\\?\\C:\\Apps\\CON\\orvo", "\\\\?\\C:\\Apps\\CON\\orvo"},
      {"\\\\?\\C:\\Apps\\lpt9 .txt", "\\\\?\\C:\\Apps\\lpt9 .txt"},
      {"\\\\?\\C:\\Apps\\nul..", "\\\\?\\C:\\Apps\\nul.."},
      {"\\\\?\\C:\\Apps\\.\\orvo", "\\\\?\\C:\\Apps\\.\\orvo"},
      {"\\\\?\\C:\\Apps\\..\\orvo", "\\\\?\\C:\\Apps\\..\\orvo"},
      {"\\\\?\\C:\\Apps\\orvo.", "\\\\?\\C:\\Apps\\orvo."},
      {"\\\\?\\C:\\Apps\\orvo ", "\\\\?\\C:\\Apps\\orvo "},
      {"\\\\?\\C:\\Apps\\a/b", "\\\\?\\C:\\Apps\\a/b"},
      {"\\\\?\\C:\\Apps\\a:b", "\\\\?\\C:\\Apps\\a:b"},
      {"\\\\?\\C:\\Apps\\a*b", "\\\\?\\C:\\Apps\\a*b"},
      {"\\\\?\\C:\\Apps\\a\x01", "\\\\?\\C:\\Apps\\a\x01"},
      {"\\\\?\\C:\\Apps\\bad\xff", "\\\\?\\C:\\Apps\\bad\xff"},
      // names that only look reserved
      {"\\\\?\\C:\\Apps\\con.tar.gz", "C:\\Apps\\con.tar.gz"},
      {"\\\\?\\C:\\Apps\\COM10", "C:\\Apps\\COM10"},
      {"\\\\?\\C:\\Apps\\.con", "C:\\Apps\\.con"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_verbatim_prefix(c.input), c.expected) << c.input;
}

TEST(StripVerbatimPrefix, CountsUtf16Units) {
  // U+1F600 is four UTF-8 bytes and two UTF-16 units: with the 7 units of
  // "\\?\C:\", 126 of them make 259 units and 127 make 261.
  std::string name;
  for (int i = 0; i < 126; ++i) name += "\xf0\x9f\x98\x80";
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\" + name), "C:\\" + name);
  name += "\xf0\x9f\x98\x80";
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\" + name), "\\\\?\\C:\\" + name);
}

TEST(JoinPath, Table) {
  EXPECT_EQ(join_path("C:\\Apps\\orvo", "resources/node/node.exe"),
            "C:\\Apps\\orvo\\resources/node/node.exe");
  EXPECT_EQ(join_path("C:\\Apps\\orvo\\", "resources/server"), "C:\\Apps\\orvo\\resources/server");
  EXPECT_EQ(join_path("C:/Apps/", "x"), "C:/Apps/x");
  EXPECT_EQ(join_path("\\\\?\\UNC\\srv\\share", "resources/node/node.exe"),
            "\\\\?\\UNC\\srv\\share\\resources\\node\\node.exe");
}

TEST(SplitPaths, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_paths(""), V{""});
  EXPECT_EQ(split_paths("a;b"), (V{"a", "b"}));
  EXPECT_EQ(split_paths("a;"), (V{"a", ""}));
  EXPECT_EQ(split_paths("\"c:\\x;y\";d"), (V{"c:\\x;y", "d"}));
  EXPECT_EQ(split_paths("a\"b\"c"), V{"abc"});
}

TEST(JoinPaths, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(join_paths(V{"a", "b"}), "a;b");
  EXPECT_EQ(join_paths(V{"a;b", "c"}), "\"a;b\";c");
  EXPECT_EQ(join_paths(V{"a", ""}), "a;");
  EXPECT_EQ(join_paths(V{"a\"b"}), std::nullopt);
}

TEST(NodePathEnvWindows, Table) {
  const std::string node = "C:\\Apps\\orvo\\resources/node/node.exe";
  EXPECT_EQ(node_path_env(node, std::string("C:\\Windows;C:\\Tools")),
            "C:\\Apps\\orvo\\resources/node;C:\\Windows;C:\\Tools");
  EXPECT_EQ(node_path_env(node, std::nullopt), "C:\\Apps\\orvo\\resources/node;");
  EXPECT_EQ(node_path_env(node, std::string("")), "C:\\Apps\\orvo\\resources/node;");
  EXPECT_EQ(node_path_env(node, std::string("\"C:\\a;b\";C:\\c")),
            "C:\\Apps\\orvo\\resources/node;\"C:\\a;b\";C:\\c");
  EXPECT_EQ(node_path_env("C:\\a\"b\\node.exe", std::string("C:\\x")), std::nullopt);
  EXPECT_EQ(node_path_env("\\\\?\\C:\\o\\resources\\node\\node.exe", std::string("C:\\x")),
            "\\\\?\\C:\\o\\resources\\node;C:\\x");
  EXPECT_EQ(node_path_env("C:\\", std::string("C:\\x")), std::nullopt);
}

TEST(ParentFolder, Table) {
  EXPECT_EQ(parent_folder("C:\\node.exe"), "C:\\");
  EXPECT_EQ(parent_folder("C:\\a\\b\\"), "C:\\a");
  EXPECT_EQ(parent_folder("node.exe"), "");
  EXPECT_EQ(parent_folder(""), std::nullopt);
  EXPECT_EQ(parent_folder("\\"), std::nullopt);
}

TEST(ExitStatusTextWindows, Table) {
  EXPECT_EQ(exit_status_text(0), "exit code: 0");
  EXPECT_EQ(exit_status_text(1), "exit code: 1");
  EXPECT_EQ(exit_status_text(0x7fffffff), "exit code: 2147483647");
  EXPECT_EQ(exit_status_text(0xc0000005), "exit code: 0xc0000005");
  EXPECT_EQ(exit_status_text(0x80000000), "exit code: 0x80000000");
}

TEST(WindowsEnvironment, NamesIgnoreCase) {
  std::vector<EnvVar> block = {{"Path", "a"}, {"TEMP", "t"}};
  set_env(block, "PATH", "b");
  set_env(block, "New", "n");
  ASSERT_EQ(block.size(), 3u);
  EXPECT_EQ(block[0].name, "Path");
  EXPECT_EQ(block[0].value, "b");
  EXPECT_EQ(get_env(block, "temp"), "t");
  EXPECT_EQ(get_env(block, "NEW"), "n");
  EXPECT_EQ(get_env(block, "missing"), std::nullopt);
}

}  // namespace
}  // namespace orvo::platform::os::windows
