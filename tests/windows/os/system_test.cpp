// The Windows OS layer's system calls, observed from Windows itself.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/os/system.hpp"
#include "platform/os/windows/error_text.hpp"
#include "platform/os/windows/wide.hpp"

namespace orvo::platform::os {
namespace {

// Sets a variable for the test's length and restores its absence after.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    ::SetEnvironmentVariableW(name, value);
  }
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_, nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
};

TEST(EnvUtf8Windows, GivesSetValuesAsUtf8AndNamesIgnoreCase) {
  EXPECT_FALSE(env_utf8("ORVO_TEST_UNSET_VARIABLE"));
  const ScopedVariable plain(L"ORVO_TEST_PLAIN", L"value");
  const ScopedVariable accented(L"ORVO_TEST_CAF\u00C9", L"caf\u00E9 \U0001F600");
  const std::wstring long_value(5000, L'x');
  const ScopedVariable long_one(L"ORVO_TEST_LONG", long_value.c_str());
  EXPECT_EQ(env_utf8("ORVO_TEST_PLAIN"), "value");
  EXPECT_EQ(env_utf8("orvo_test_plain"), "value");
  EXPECT_EQ(env_utf8("ORVO_TEST_CAF\xc3\x89"), "caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(env_utf8("ORVO_TEST_LONG"), std::string(5000, 'x'));
}

TEST(EnvUtf8Windows, AValueThatIsNotValidUtf16IsNotGiven) {
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  const ScopedVariable broken(L"ORVO_TEST_LONE_SURROGATE", lone);
  EXPECT_FALSE(env_utf8("ORVO_TEST_LONE_SURROGATE"));
  EXPECT_FALSE(env_utf8("ORVO_TEST_\xff"));  // a name that is not UTF-8
}

TEST(RandomBytesWindows, FillsTheWholeBuffer) {
  std::array<std::uint8_t, 4096> first{};
  std::array<std::uint8_t, 4096> second{};
  ASSERT_TRUE(random_bytes(first.data(), first.size()).ok());
  ASSERT_TRUE(random_bytes(second.data(), second.size()).ok());
  EXPECT_NE(first, second);
  // The last bytes are written too: 64 zero bytes in a row would be a 2^-512 chance.
  EXPECT_FALSE(std::all_of(first.end() - 64, first.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(random_bytes(nullptr, 0).ok());
}

TEST(UtcNowMillisWindows, LiesBetweenTwoReadingsOfTheSystemClock) {
  const auto millis = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  };
  const std::uint64_t before = millis();
  const std::uint64_t now = utc_now_millis();
  const std::uint64_t after = millis();
  EXPECT_LE(before, now + 1);
  EXPECT_LE(now, after + 1);
}

TEST(ProcessIdentityWindows, PidArgumentsAndExecutableFolder) {
  EXPECT_EQ(current_pid(), ::GetCurrentProcessId());
  // The C runtime splits the same command line for main(); the arguments
  // CTest gives are ASCII, so its narrow copy must agree.
  const auto arguments = process_arguments();
  ASSERT_EQ(arguments.size(), static_cast<std::size_t>(__argc));
  EXPECT_TRUE(arguments[0].ends_with("unit_windows_os.exe")) << arguments[0];
  for (int i = 1; i < __argc; ++i) EXPECT_EQ(arguments[static_cast<std::size_t>(i)], __argv[i]);
  auto folder = executable_dir();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_TRUE(std::filesystem::exists(*folder / "unit_windows_os.exe")) << folder->string();
}

// The system's wording is its own (Wine's differs from Windows': "File not
// found." for code 2), so the texts are held to their form.
TEST(WindowsErrorText, TheSystemMessageThenTheCode) {
  const auto expect_form = [](const std::string& text, const std::string& code) {
    const std::string suffix = " (os error " + code + ")";
    ASSERT_TRUE(text.ends_with(suffix)) << text;
    const std::string message = text.substr(0, text.size() - suffix.size());
    EXPECT_FALSE(message.empty()) << text;
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(message.back(), ' ') << text;
    EXPECT_FALSE(message.starts_with("Unknown error")) << text;
  };
  const std::string not_found = windows::windows_error_text(ERROR_FILE_NOT_FOUND);
  expect_form(not_found, "2");
  expect_form(windows::windows_error_text(ERROR_ACCESS_DENIED), "5");
  expect_form(windows::windows_error_text(WSAECONNREFUSED), "10061");
  EXPECT_NE(not_found, windows::windows_error_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(windows::windows_error_text(0x20001234u),
            "Unknown error 536875572 (os error 536875572)");
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(windows::last_windows_error_text(), not_found);
}

TEST(WideText, RoundTripsAndRefusesInvalidText) {
  EXPECT_EQ(windows::to_wide("caf\xc3\xa9"), L"caf\u00E9");
  EXPECT_EQ(windows::to_utf8(L"caf\u00E9"), "caf\xc3\xa9");
  EXPECT_EQ(windows::to_wide(""), L"");
  EXPECT_FALSE(windows::to_wide("bad\xff"));
  const wchar_t lone[] = {L'x', static_cast<wchar_t>(0xDC00), 0};
  EXPECT_FALSE(windows::to_utf8(lone));
}

}  // namespace
}  // namespace orvo::platform::os
