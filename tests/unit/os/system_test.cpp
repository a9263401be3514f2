#include "platform/os/system.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvo::platform::os {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one test and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Environment, ATakenVariableIsReadOnceAndNoChildInheritsIt) {
  constexpr const char* kName = "ORVO_TAKEN_FOR_TEST";
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"short", "short"},
      {"\xFF not text", std::nullopt},  // not UTF-8: unusable, and still removed
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv env(kName, value);
    EXPECT_EQ(take_env_utf8(kName), expected) << value;
    EXPECT_EQ(std::getenv(kName), nullptr) << value;
    ProcessOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", std::string("test -z \"${") + kName + "+set}\""};
    auto child = spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->text(), "exit code: 0") << value;
  }
  EXPECT_EQ(take_env_utf8(kName), std::nullopt);
}

// The new image of this process gets back, once and as it was set, what the
// start took out of the environment, even if the variable was set again
// since; the rest of the environment comes along as it is.
TEST(Environment, ReplacedImageGetsTheTakenVariableBack) {
  constexpr const char* kName = "ORVO_TAKEN_FOR_RESTART";
  const std::string raw = "\xFF a token = with blanks";
  const fs::path out =
      fs::temp_directory_path() / ("orvo-replace-image-" + std::to_string(::getpid()) + ".env");
  // This test process has no other thread, so the forked copy may allocate.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv(kName, raw.c_str(), 1);
    ::setenv("ORVO_KEPT_FOR_RESTART", "kept", 1);
    (void)take_env_utf8(kName);
    ::setenv(kName, "set again", 1);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
    (void)replace_image("/usr/bin/env", {"env"});
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string env;
  if (auto read = read_file(out)) env = read.value();
  fs::remove(out);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < env.size();) {
    const std::size_t end = std::min(env.find('\n', at), env.size());
    lines.push_back(env.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.starts_with(kName); }),
            1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(kName) + "=" + raw), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ORVO_KEPT_FOR_RESTART=kept"), lines.end());
}

// A failed exec answers the os error and leaves this process as it was.
TEST(Environment, ReplaceImageOfAMissingProgramFails) {
  auto replaced = replace_image("/nonexistent/orvo-test-program", {"x"});
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error(), "No such file or directory (os error 2)");
}

TEST(RandomBytes, FillsTheWholeBuffer) {
  // Two 64-byte draws that agree, or a draw that leaves the buffer all zero,
  // would mean the bytes were not filled (a chance of 2^-512).
  std::array<std::uint8_t, 64> first{}, second{};
  ASSERT_TRUE(random_bytes(first.data(), first.size()).ok());
  ASSERT_TRUE(random_bytes(second.data(), second.size()).ok());
  EXPECT_NE(first, second);
  EXPECT_NE(first, (std::array<std::uint8_t, 64>{}));

  std::vector<std::uint8_t> large(1 << 20, 0);
  ASSERT_TRUE(random_bytes(large.data(), large.size()).ok());
  EXPECT_NE(std::count(large.end() - 64, large.end(), 0), 64) << "the tail was filled as well";
  EXPECT_TRUE(random_bytes(nullptr, 0).ok());
}

TEST(UtcNowMillis, ReadsTheRealTimeClockInMilliseconds) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::uint64_t now = utc_now_millis();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

TEST(EnvUtf8, GivesOnlySetValidValues) {
  const struct {
    const char* value;  // nullptr: unset
    std::optional<std::string> expected;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80", "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80"},
      {nullptr, std::nullopt},
      {"bad \xff byte", std::nullopt},
      {"cut \xc3", std::nullopt},
      {"overlong \xc0\xaf", std::nullopt},
      {"surrogate \xed\xa0\x80", std::nullopt},
      {"too large \xf4\x90\x80\x80", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv env("ORVO_TEST_ENV_UTF8", c.value);
    EXPECT_EQ(env_utf8("ORVO_TEST_ENV_UTF8"), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(ProcessIdentity, PidArgumentsAndExecutableFolder) {
  EXPECT_EQ(current_pid(), static_cast<std::uint32_t>(::getpid()));

  const std::vector<std::string> arguments = process_arguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_EQ(fs::path(arguments[0]).filename(), "unit_os");

  auto folder = executable_dir();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder.value(), fs::canonical("/proc/self/exe").parent_path());
  EXPECT_TRUE(fs::is_regular_file(folder.value() / "unit_os"));
}

struct XdgCase {
  const char* value;                // of the variable; nullptr: unset
  const char* expected_below_home;  // nullptr: the value itself
};

TEST(XdgFolders, AbsoluteValuesWinRelativeOnesAreIgnored) {
  ScopedEnv home("HOME", "/home/someone");
  const struct {
    const char* variable;
    Result<fs::path> (*get)();
    const char* default_below_home;
  } folders[] = {
      {"XDG_CONFIG_HOME", xdg_config_home, ".config"},
      {"XDG_DATA_HOME", xdg_data_home, ".local/share"},
      {"XDG_CACHE_HOME", xdg_cache_home, ".cache"},
  };
  const XdgCase cases[] = {
      {"/custom/place", nullptr},
      {nullptr, ""},
      {"", ""},
      {"relative/place", ""},
  };
  for (const auto& folder : folders) {
    for (const XdgCase& c : cases) {
      ScopedEnv env(folder.variable, c.value);
      auto got = folder.get();
      ASSERT_TRUE(got.ok()) << got.error();
      const fs::path expected = c.expected_below_home == nullptr
                                    ? fs::path(c.value)
                                    : fs::path("/home/someone") / folder.default_below_home;
      EXPECT_EQ(got.value(), expected) << folder.variable << "=" << (c.value ? c.value : "(unset)");
    }
  }
}

TEST(XdgFolders, RuntimeDirOnlyWhenAbsolute) {
  {
    ScopedEnv env("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(xdg_runtime_dir(), fs::path("/run/user/1000"));
  }
  for (const char* value : {static_cast<const char*>(nullptr), "", "run/user"}) {
    ScopedEnv env("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(xdg_runtime_dir(), std::nullopt) << (value ? value : "(unset)");
  }
}

}  // namespace
}  // namespace orvo::platform::os
