// The `autostart` plugin's Run value, observed through the registry itself.
// Each test names a product of its own, so tests never share a value.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/components/plugins/autostart.hpp"
#include "platform/os/system.hpp"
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

TEST(AutostartRunKey, RefusesAProductNameThatIsNotUtf8) {
  auto answer = run("Orvo \xFF", "enable");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the product name is not valid UTF-8");
}

}  // namespace
}  // namespace orvo::platform::components::plugins
