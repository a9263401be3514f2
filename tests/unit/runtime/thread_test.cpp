#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/panic.hpp"
#include "unit/runtime/recording_hook.hpp"

namespace orvo::platform {
namespace {

using test::RecordingHook;

TEST(ThreadNames, TheMarkedMainThreadIsMain) {
  mark_main_thread();
  EXPECT_TRUE(is_main_thread());
  EXPECT_EQ(current_thread_name(), "main");

  // A thread started without this library has no given name either.
  std::string seen;
  std::thread plain([&] { seen = current_thread_name(); });
  plain.join();
  EXPECT_EQ(seen, "<unnamed>");
}

// Touches every page of a large array on the stack, so an undersized stack
// would fault.
__attribute__((noinline)) std::uint64_t use_six_mebibytes_of_stack() {
  constexpr std::size_t kSize = 6 * 1024 * 1024;
  volatile unsigned char big[kSize];
  for (std::size_t i = 0; i < kSize; i += 4096) big[i] = static_cast<unsigned char>(i >> 12);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kSize; i += 4096) sum += big[i];
  return sum;
}

TEST(ThreadStack, EightMebibytesAreUsable) {
  auto thread = spawn_joinable<std::uint64_t>({"generated context creation", 8 * 1024 * 1024},
                                              use_six_mebibytes_of_stack);
  ASSERT_TRUE(thread.ok()) << thread.error();
  auto sum = thread->join();
  ASSERT_TRUE(sum.ok());
  std::uint64_t expected = 0;
  for (std::size_t page = 0; page < 6 * 256; ++page) expected += static_cast<unsigned char>(page);
  EXPECT_EQ(sum.value(), expected);
}

TEST(ThreadSpawn, ReturnsTheBodysValue) {
  auto thread = spawn_joinable<std::string>({"worker", 0}, [] { return std::string("done"); });
  ASSERT_TRUE(thread.ok());
  auto value = thread->join();
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), "done");
}

TEST(ThreadSpawn, FailureIsTheOperatingSystemsText) {
  // No machine can give a thread a stack of a quarter of the address space.
  auto thread = spawn_joinable<int>({"huge", std::size_t{1} << 62}, [] { return 0; });
  ASSERT_FALSE(thread.ok());
  EXPECT_NE(thread.error().find(" (os error "), std::string::npos) << thread.error();
  EXPECT_EQ(thread.error().back(), ')');
}

TEST(ThreadPanics, AreReportedWithTheThreadsNameThenJoinSaysPanicked) {
  RecordingHook hook;
  const int panic_line = __LINE__ + 2;
  auto named =
      spawn_joinable<int>({"generated context creation", 0}, []() -> int { panic("disk full"); });
  auto escaped = spawn_joinable<int>({"server-monitor", 0},
                                     []() -> int { throw std::runtime_error("escaped"); });
  auto not_text = spawn_joinable<int>({"", 0}, []() -> int { throw 42; });
  ASSERT_TRUE(named.ok() && escaped.ok() && not_text.ok());
  // The hook runs on the panicking thread, before the thread ends.
  for (auto* handle : {&named.value(), &escaped.value(), &not_text.value()}) {
    auto joined = handle->join();
    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(joined.error(), "panicked");
  }

  auto seen = hook.seen();
  ASSERT_EQ(seen.size(), 3u);
  std::sort(seen.begin(), seen.end(),
            [](const auto& a, const auto& b) { return a.thread < b.thread; });
  EXPECT_EQ(seen[0].thread, "<unnamed>");
  EXPECT_EQ(seen[0].info.message, std::nullopt);
  EXPECT_FALSE(seen[0].info.location.has_value());

  EXPECT_EQ(seen[1].thread, "generated context creation");
  EXPECT_EQ(seen[1].info.message, "disk full");
  ASSERT_TRUE(seen[1].info.location.has_value());
  EXPECT_NE(seen[1].info.location->file.find("thread_test.cpp"), std::string::npos);
  EXPECT_EQ(seen[1].info.location->line, static_cast<std::uint32_t>(panic_line));
  EXPECT_GT(seen[1].info.location->column, 0u);

  EXPECT_EQ(seen[2].thread, "server-monitor");
  EXPECT_EQ(seen[2].info.message, "escaped");
  EXPECT_FALSE(seen[2].info.location.has_value());
}

TEST(ThreadPanics, ADetachedThreadsPanicEndsOnlyThatThread) {
  RecordingHook hook;
  ASSERT_TRUE(spawn_detached({"rebuild-main-window", 0}, [] { panic("gone"); }).ok());
  const auto seen = hook.wait_for(1);
  EXPECT_EQ(seen[0].thread, "rebuild-main-window");
  EXPECT_EQ(seen[0].info.message, "gone");

  std::promise<std::string> ran;
  auto result = ran.get_future();
  ASSERT_TRUE(spawn_detached({"after", 0}, [&] { ran.set_value(current_thread_name()); }).ok());
  EXPECT_EQ(result.get(), "after");
}

}  // namespace
}  // namespace orvo::platform
