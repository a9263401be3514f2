// Single instance on Windows, observed from outside: this test program is the
// running instance, and copies of it started as children are the later
// starts; raw pipe clients stand in for clients that misbehave. Each test
// names an identifier of its own, so tests never share an instance.

#include <windows.h>
// windows.h first: these build on its types.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/components/single_instance/windows/single_instance.hpp"
#include "platform/os/system.hpp"
#include "platform/os/windows/command_line.hpp"
#include "platform/os/windows/wide.hpp"

namespace orvo::platform::components::single_instance {
namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* kIdentifierVariable = L"ORVO_TEST_INSTANCE_ID";
// Bounds every wait of these tests; none is expected to come near it.
constexpr auto kPatience = 30s;

std::string identifier_for_this_test() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return "org.example.orvo-test-" + std::to_string(::GetCurrentProcessId()) + "-" + test->name();
}

std::string identifier_from_parent() {
  wchar_t text[512] = {};
  const DWORD n = ::GetEnvironmentVariableW(kIdentifierVariable, text, 512);
  return os::windows::to_utf8(std::wstring_view(text, n)).value_or("");
}

// The hand-overs the running instance took, as its post saw them.
class Received {
 public:
  HandOverPost post() {
    return [this](HandOver handed) {
      std::lock_guard lock(mutex_);
      taken_.push_back(std::move(handed));
      changed_.notify_all();
    };
  }
  // The first `count` hand-overs, once that many arrived (or all by then).
  std::vector<HandOver> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return taken_.size() >= count; });
    return taken_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return taken_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HandOver> taken_;
};

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (*this) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

std::wstring pipe_of(const std::string& identifier) {
  auto names = instance_names(identifier);
  EXPECT_TRUE(names) << (names ? "" : names.error());
  return names ? names->pipe : L"";
}

// A raw client of the instance's pipe, connected once an end is free.
Handle connect_client(const std::wstring& pipe) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    Handle client(::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    if (client) return client;
    if (::GetLastError() == ERROR_PIPE_BUSY) {
      ::WaitNamedPipeW(pipe.c_str(), 100);
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  ADD_FAILURE() << "no pipe end came free";
  return Handle();
}

std::string framed(std::uint32_t length, const std::string& body = "") {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return out + body;
}

bool write_bytes(const Handle& client, const std::string& bytes) {
  DWORD written = 0;
  return ::WriteFile(client.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
         written == bytes.size();
}

// Whether the running instance has closed its end of the client's connection.
bool is_cut(const Handle& client) {
  DWORD available = 0;
  return !::PeekNamedPipe(client.get(), nullptr, 0, nullptr, &available, nullptr);
}

bool wait_cut(const Handle& client) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!is_cut(client)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string self_utf8() {
  auto self = os::executable_path();
  return self ? os::windows::to_utf8(self->native()).value_or("") : "";
}

std::vector<std::string> child_arguments(const char* test, std::vector<std::string> extra) {
  std::vector<std::string> args = {"--gtest_also_run_disabled_tests",
                                   std::string("--gtest_filter=SingleInstanceChild.") + test};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Runs a copy of this program as a start of the given identifier, in the
// given folder; its exit code (or nullopt when it could not run or end).
std::optional<DWORD> run_child(const std::string& identifier, const char* test,
                               const std::vector<std::string>& extra = {},
                               const std::filesystem::path& folder = {}) {
  auto line = os::windows::to_wide(
      os::windows::join_windows_command_line(self_utf8(), child_arguments(test, extra)));
  auto id = os::windows::to_wide(identifier);
  if (!line || !id) return std::nullopt;
  ::SetEnvironmentVariableW(kIdentifierVariable, id->c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started =
      ::CreateProcessW(nullptr, line->data(), nullptr, nullptr, FALSE, 0, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &child);
  ::SetEnvironmentVariableW(kIdentifierVariable, nullptr);
  if (!started) return std::nullopt;
  ::CloseHandle(child.hThread);
  const Handle process(child.hProcess);
  if (::WaitForSingleObject(process.get(), 60'000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 99);
    return std::nullopt;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  return code;
}

// A claim that returns in a later start is wrong: it ends with 3 (it took
// the instance) or 4 (it failed), apart from the hand-over's own 0 and 1.
void end_after_claim(const Result<std::unique_ptr<SingleInstance>>& claimed) {
  std::fprintf(stderr, "claim returned: %s\n",
               claimed ? "first instance" : claimed.error().c_str());
  std::fflush(stderr);
  std::_Exit(claimed ? 3 : 4);
}

TEST(SingleInstanceChild, DISABLED_StartLater) {
  end_after_claim(SingleInstance::claim(identifier_from_parent(), nullptr));
}

TEST(SingleInstanceChild, DISABLED_StartLaterWithTooMuch) {
  ClaimOptions options;
  options.this_start =
      HandOver{{"C:\\orvo\\orvo.exe", std::string(kMaxHandOverBytes, 'a')}, "C:\\work"};
  end_after_claim(SingleInstance::claim(identifier_from_parent(), nullptr, options));
}

TEST(SingleInstanceChild, DISABLED_StartFirst) {
  auto claimed = SingleInstance::claim(identifier_from_parent(), nullptr);
  ASSERT_TRUE(claimed) << claimed.error();
  (*claimed)->release();
}

Result<std::unique_ptr<SingleInstance>> claim_first(
    const std::string& identifier, Received& received,
    std::chrono::milliseconds deadline = kHandOverDeadline) {
  ClaimOptions options;
  options.deadline = deadline;
  return SingleInstance::claim(identifier, received.post(), options);
}

TEST(WindowsSingleInstance, NamesHoldTheIdentifierTheUserAndTheSession) {
  auto names = instance_names("org.example\\app");
  ASSERT_TRUE(names) << names.error();
  DWORD session = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
  EXPECT_EQ(names->mutex.rfind(L"Local\\org.example_app-single-instance-S-1-", 0), 0u)
      << *os::windows::to_utf8(names->mutex);
  EXPECT_EQ(names->pipe.rfind(L"\\\\.\\pipe\\org.example_app-single-instance-S-1-", 0), 0u);
  const std::wstring sid = names->mutex.substr(names->mutex.find(L"S-1-"));
  EXPECT_EQ(names->pipe.substr(names->pipe.find(L"S-1-")), sid + L"-" + std::to_wstring(session));

  auto refused = instance_names("org.example.\xFF");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the application identifier is not valid UTF-8");
}

// The pipe lets in the user alone, not everyone as a pipe's default does.
TEST(WindowsSingleInstance, OnlyTheUserMayUseThePipe) {
  const std::string identifier = identifier_for_this_test();
  Received received;
  auto instance = claim_first(identifier, received);
  ASSERT_TRUE(instance) << instance.error();
  auto names = instance_names(identifier);
  ASSERT_TRUE(names);
  const Handle client = connect_client(names->pipe);
  ASSERT_TRUE(client);
  PSECURITY_DESCRIPTOR security = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(::GetSecurityInfo(client.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &security),
            static_cast<DWORD>(ERROR_SUCCESS));
  wchar_t* text = nullptr;
  ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
      security, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
  const std::wstring described(text);
  ::LocalFree(text);
  ::LocalFree(security);
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1) << *os::windows::to_utf8(described);
  EXPECT_NE(described.find(names->user), std::wstring::npos) << *os::windows::to_utf8(described);
}

TEST(WindowsSingleInstance, ALaterStartHandsOverItsArgumentsAndFolderAndEndsWithZero) {
  const std::string identifier = identifier_for_this_test();
  Received received;
  auto instance = claim_first(identifier, received);
  ASSERT_TRUE(instance) << instance.error();

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      (L"orvo instance caf\u00E9 " + std::to_wstring(::GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  const std::vector<std::string> extra = {"--flag",
                                          "\xC3\xBCn\xC3\xAF"
                                          "code \xE2\x98\x83",
                                          "with space", ""};
  EXPECT_EQ(run_child(identifier, "DISABLED_StartLater", extra, folder), 0u);

  const auto taken = received.wait_for(1);
  ASSERT_EQ(taken.size(), 1u);
  std::vector<std::string> expected = {self_utf8()};
  for (const auto& arg : child_arguments("DISABLED_StartLater", extra)) expected.push_back(arg);
  EXPECT_EQ(taken[0].args, expected);
  EXPECT_EQ(taken[0].cwd, os::windows::to_utf8(folder.native()));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TEST(WindowsSingleInstance, AnOversizedHandOverEndsWithOneAndOnlyAsksToShowTheWindow) {
  const std::string identifier = identifier_for_this_test();
  Received received;
  auto instance = claim_first(identifier, received);
  ASSERT_TRUE(instance) << instance.error();
  EXPECT_EQ(run_child(identifier, "DISABLED_StartLaterWithTooMuch"), 1u);
  const auto taken = received.wait_for(1);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].args, std::vector<std::string>{"C:\\orvo\\orvo.exe"});
  EXPECT_EQ(taken[0].cwd, "C:\\work");
}

// With a deadline longer than the test, the idle and the slow client are
// still connected when the real hand-over has arrived.
TEST(WindowsSingleInstance, AnIdleOrSlowClientDoesNotDelayARealHandOver) {
  const std::string identifier = identifier_for_this_test();
  Received received;
  auto instance = claim_first(identifier, received, 600s);
  ASSERT_TRUE(instance) << instance.error();
  const std::wstring pipe = pipe_of(identifier);
  const Handle idle = connect_client(pipe);
  const Handle slow = connect_client(pipe);
  ASSERT_TRUE(idle && slow);
  ASSERT_TRUE(write_bytes(slow, framed(100, "{\"ar")));

  EXPECT_EQ(run_child(identifier, "DISABLED_StartLater"), 0u);
  EXPECT_EQ(received.wait_for(1).size(), 1u);
  EXPECT_FALSE(is_cut(idle));
  EXPECT_FALSE(is_cut(slow));
  // Released, the instance closes them unread.
  (*instance)->release();
  EXPECT_TRUE(wait_cut(idle));
  EXPECT_TRUE(wait_cut(slow));
  EXPECT_EQ(received.count(), 1u);
}

TEST(WindowsSingleInstance, ClientsThatDoNotSendTheirMessageWholeAreCutAtTheDeadline) {
  const std::string identifier = identifier_for_this_test();
  Received received;
  auto instance = claim_first(identifier, received, 200ms);
  ASSERT_TRUE(instance) << instance.error();
  const std::wstring pipe = pipe_of(identifier);
  const Handle idle = connect_client(pipe);
  const Handle slow = connect_client(pipe);
  ASSERT_TRUE(idle && slow);
  ASSERT_TRUE(write_bytes(slow, framed(100, "{\"args\":[")));
  EXPECT_TRUE(wait_cut(idle));
  EXPECT_TRUE(wait_cut(slow));
  EXPECT_EQ(received.count(), 0u);

  // The instance still takes a hand-over sent whole at once.
  const Handle client = connect_client(pipe);
  const std::string message = encode_hand_over({"orvo.exe", "--after"}, "C:\\");
  ASSERT_TRUE(write_bytes(client, framed(static_cast<std::uint32_t>(message.size()), message)));
  const auto taken = received.wait_for(1);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].args, (std::vector<std::string>{"orvo.exe", "--after"}));
}

// A message of exactly the cap is taken; one announcing a byte more is closed
// at once, long before its deadline, unread.
TEST(WindowsSingleInstance, AHandOverPastTheCapIsClosedUnread) {
  const std::string identifier = identifier_for_this_test();
  Received received;
  auto instance = claim_first(identifier, received, 600s);
  ASSERT_TRUE(instance) << instance.error();
  const std::wstring pipe = pipe_of(identifier);

  const Handle too_large = connect_client(pipe);
  ASSERT_TRUE(too_large);
  ASSERT_TRUE(write_bytes(too_large, framed(kMaxHandOverBytes + 1)));
  EXPECT_TRUE(wait_cut(too_large));

  const std::string frame = encode_hand_over({"orvo.exe", ""}, "C:\\");
  const std::string filler(kMaxHandOverBytes - frame.size(), 'x');
  const std::string at_cap = encode_hand_over({"orvo.exe", filler}, "C:\\");
  ASSERT_EQ(at_cap.size(), kMaxHandOverBytes);
  const Handle whole = connect_client(pipe);
  ASSERT_TRUE(write_bytes(whole, framed(kMaxHandOverBytes, at_cap)));
  const auto taken = received.wait_for(1);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].args, (std::vector<std::string>{"orvo.exe", filler}));
}

TEST(WindowsSingleInstance, AtTheCapOfConnectionsTheOldestMakesRoom) {
  const std::string identifier = identifier_for_this_test();
  Received received;
  auto instance = claim_first(identifier, received, 600s);
  ASSERT_TRUE(instance) << instance.error();
  const std::wstring pipe = pipe_of(identifier);
  std::vector<Handle> idle;
  for (std::size_t i = 0; i < kMaxHandOverConnections; ++i) {
    idle.push_back(connect_client(pipe));
    ASSERT_TRUE(idle.back());
  }
  EXPECT_EQ(run_child(identifier, "DISABLED_StartLater"), 0u);
  EXPECT_EQ(received.wait_for(1).size(), 1u);
  EXPECT_TRUE(wait_cut(idle.front()));
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(is_cut(idle[i])) << i;
}

TEST(WindowsSingleInstance, AReleasedInstanceLetsANewFirstInstanceClaim) {
  const std::string identifier = identifier_for_this_test();
  Received received;
  auto instance = claim_first(identifier, received);
  ASSERT_TRUE(instance) << instance.error();
  (*instance)->release();
  // Nothing serves the pipe any more.
  const std::wstring pipe = pipe_of(identifier);
  const HANDLE probe = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
  const DWORD error = ::GetLastError();
  const Handle held(probe);
  EXPECT_FALSE(held);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  EXPECT_EQ(run_child(identifier, "DISABLED_StartFirst"), 0u);
  auto again = claim_first(identifier, received);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(received.count(), 0u);
}

}  // namespace
}  // namespace orvo::platform::components::single_instance
