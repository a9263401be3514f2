// The `autostart` plugin's Run value, observed through the registry itself.
// Each test names a product of its own, so tests never share a value.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/components/plugins/autostart.hpp"
#include "platform/os/system.hpp"
#include "platform/os/windows/command_line.hpp"
#include "platform/os/windows/wide.hpp"

namespace orvo::platform::components::plugins {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The value's text as the registry holds it, or nullopt when it is absent.
std::optional<std::wstring> run_value(const std::wstring& name) {
  DWORD bytes = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                     &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, text.data(),
                     &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

Result<Json> run(const std::string& product, std::string_view command,
                 const AutostartSettings& settings = {}) {
  return run_autostart_command(settings, "org.example.unused", product, command);
}

bool enabled(const std::string& product) {
  auto answer = run(product, "is_enabled");
  EXPECT_TRUE(answer) << (answer ? "" : answer.error());
  return answer && *answer == Json(true);
}

TEST(AutostartRunKey, EnableWritesTheQuotedCommandLineUnderTheProductName) {
  const std::string product = "Orvo Autostart Test Enable";
  const std::wstring name = L"Orvo Autostart Test Enable";
  ASSERT_TRUE(run(product, "disable"));
  const AutostartSettings settings{{"--autostart", "my profile", "say \"hi\""}};
  auto first = run(product, "enable", settings);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, Json(nullptr));
  // Twice is fine: the value is written again, not added beside.
  auto second = run(product, "enable", settings);
  ASSERT_TRUE(second) << second.error();

  auto executable = os::executable_path();
  ASSERT_TRUE(executable);
  const std::wstring expected =
      L"\"" + executable->native() + L"\" --autostart \"my profile\" \"say \\\"hi\\\"\"";
  EXPECT_EQ(run_value(name), expected);
  EXPECT_TRUE(enabled(product));
  ASSERT_TRUE(run(product, "disable"));
}

TEST(AutostartRunKey, ProductNamesBeyondAsciiNameTheValue) {
  const std::string product = "Orvo Caf\xC3\xA9 \xF0\x9F\x98\x80";
  const std::wstring name = L"Orvo Caf\u00E9 \U0001F600";
  ASSERT_TRUE(run(product, "disable"));
  ASSERT_TRUE(run(product, "enable", AutostartSettings{{"--autostart"}}));
  auto executable = os::executable_path();
  ASSERT_TRUE(executable);
  EXPECT_EQ(run_value(name), L"\"" + executable->native() + L"\" --autostart");
  ASSERT_TRUE(run(product, "disable"));
  EXPECT_EQ(run_value(name), std::nullopt);
}

TEST(AutostartRunKey, DisableRemovesTheValueAndIsFineWhenItIsAbsent) {
  const std::string product = "Orvo Autostart Test Disable";
  const std::wstring name = L"Orvo Autostart Test Disable";
  ASSERT_TRUE(run(product, "enable", AutostartSettings{{"--autostart"}}));
  ASSERT_TRUE(enabled(product));

  auto removed = run(product, "disable");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, Json(nullptr));
  EXPECT_EQ(run_value(name), std::nullopt);
  EXPECT_FALSE(enabled(product));

  auto again = run(product, "disable");
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(enabled(product));
}

TEST(AutostartRunKey, OtherProductsValuesStayUntouched) {
  const std::string kept = "Orvo Autostart Test Kept";
  const std::string other = "Orvo Autostart Test Other";
  ASSERT_TRUE(run(kept, "enable", AutostartSettings{{"--autostart"}}));
  ASSERT_TRUE(run(other, "enable"));
  ASSERT_TRUE(run(other, "disable"));
  EXPECT_FALSE(enabled(other));
  EXPECT_TRUE(enabled(kept));
  ASSERT_TRUE(run(kept, "disable"));
}

// Run only as the child of the test below, from a copy of this executable.
TEST(AutostartRunKey, DISABLED_EnableFromThisExecutable) {
  ASSERT_TRUE(run("Orvo Autostart Test Spaced", "enable", AutostartSettings{{"--autostart"}}));
}

TEST(AutostartRunKey, AnExecutablePathWithSpacesIsQuoted) {
  auto executable = os::executable_path();
  ASSERT_TRUE(executable);
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("orvo run key " + std::to_string(::GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path copy = folder / "my app.exe";
  std::filesystem::copy_file(*executable, copy, std::filesystem::copy_options::overwrite_existing);
  const std::optional<std::string> program = os::windows::to_utf8(copy.native());
  ASSERT_TRUE(program);
  const std::optional<std::wstring> command =
      os::windows::to_wide(os::windows::join_windows_command_line(
          *program, {"--gtest_also_run_disabled_tests",
                     "--gtest_filter=AutostartRunKey.DISABLED_EnableFromThisExecutable"}));
  ASSERT_TRUE(command);
  std::wstring line = *command;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child));
  EXPECT_EQ(::WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  EXPECT_EQ(code, 0u);

  EXPECT_EQ(run_value(L"Orvo Autostart Test Spaced"), L"\"" + copy.native() + L"\" --autostart");
  ASSERT_TRUE(run("Orvo Autostart Test Spaced", "disable"));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TEST(AutostartRunKey, RefusesAProductNameThatIsNotUtf8) {
  auto answer = run("Orvo \xFF", "enable");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the product name is not valid UTF-8");
}

}  // namespace
}  // namespace orvo::platform::components::plugins
