// Threads of the Windows OS layer: the stack reserved, the name the system's
// tools show, detached and joined threads.

#include "platform/os/thread.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/os/windows/wide.hpp"

namespace orvo::platform::os {
namespace {

// The calling thread's stack: what is reserved for it, in bytes.
std::size_t reserved_stack() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
}

// GetThreadDescription, looked up at run time as the layer does.
std::optional<std::string> thread_description() {
  using Get = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  auto get = reinterpret_cast<Get>(
      reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "GetThreadDescription")));
  if (get == nullptr) return std::nullopt;
  PWSTR text = nullptr;
  if (FAILED(get(::GetCurrentThread(), &text))) return std::nullopt;
  auto name = windows::to_utf8(text);
  ::LocalFree(text);
  return name;
}

TEST(ThreadsWindows, TheStackIsAtLeastTheSizeAskedFor) {
  const struct {
    std::size_t asked;
    std::size_t least;  // what the thread must have at least
  } cases[] = {
      {8 * 1024 * 1024, 8 * 1024 * 1024},
      {3 * 1024 * 1024 + 1, 3 * 1024 * 1024 + 1},
      {1000, 64 * 1024},  // raised to the least the layer gives
      {0, 64 * 1024},     // the system's default
  };
  for (const auto& c : cases) {
    std::size_t seen = 0;
    auto thread = start_thread(c.asked, false, [&] { seen = reserved_stack(); });
    ASSERT_TRUE(thread.ok()) << thread.error();
    thread->join();
    EXPECT_GE(seen, c.least) << c.asked;
  }
}

TEST(ThreadsWindows, JoinWaitsForTheBodyAndDetachedThreadsRunToo) {
  std::atomic<bool> done{false};
  auto joined = start_thread(0, false, [&] {
    ::Sleep(50);
    done = true;
  });
  ASSERT_TRUE(joined.ok()) << joined.error();
  Thread moved(std::move(joined.value()));
  moved.join();
  EXPECT_TRUE(done.load());
  moved.join();  // nothing left to wait for

  HANDLE ran = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(ran, nullptr);
  auto detached = start_thread(256 * 1024, true, [ran] { ::SetEvent(ran); });
  ASSERT_TRUE(detached.ok()) << detached.error();
  detached->join();  // holds nothing: returns at once
  EXPECT_EQ(::WaitForSingleObject(ran, 30000), WAIT_OBJECT_0);
  ::CloseHandle(ran);
}

TEST(ThreadsWindows, TheNameIsTheThreadDescription) {
  const std::string names[] = {"generated context creation", "server-monitor",
                               "caf\xC3\xA9 \xF0\x9F\x98\x80"};
  for (const std::string& name : names) {
    std::optional<std::string> seen;
    bool available = true;
    auto thread = start_thread(0, false, [&] {
      available = thread_description().has_value();
      name_current_thread(name);
      seen = thread_description();
    });
    ASSERT_TRUE(thread.ok()) << thread.error();
    thread->join();
    if (!available) GTEST_SKIP() << "this system has no thread descriptions";
    EXPECT_EQ(seen, name);
  }
}

}  // namespace
}  // namespace orvo::platform::os
