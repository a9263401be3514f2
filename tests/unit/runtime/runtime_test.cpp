#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/panic.hpp"
#include "platform/thread.hpp"
#include "unit/runtime/recording_hook.hpp"

namespace orvo::platform {
namespace {

using test::RecordingHook;

// A count that threads take down and wait to reach zero. (std::latch is not
// used: the Windows cross toolchain's atomic waits, which it stands on, can
// miss a wake-up and hang.)
class Countdown {
 public:
  explicit Countdown(int count) : count_(count) {}
  void count_down() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) reached_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    reached_.wait(lock, [&] { return count_ <= 0; });
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  int count_;
};

TEST(RuntimeTasks, RunOnTheWorkers) {
  Runtime runtime(4);
  constexpr int kTasks = 200;
  Countdown all_done(kTasks);
  std::mutex mutex;
  std::set<std::string> names;
  std::atomic<int> ran{0};
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn([&] {
      {
        std::lock_guard lock(mutex);
        names.insert(current_thread_name());
      }
      ++ran;
      all_done.count_down();
    });
  }
  all_done.wait();
  EXPECT_EQ(ran.load(), kTasks);
  EXPECT_EQ(names, std::set<std::string>{"orvo-runtime-worker"});
}

TEST(RuntimeTasks, AFailingTaskIsReportedAndTheWorkerGoesOn) {
  RecordingHook hook;
  Runtime runtime(1);
  std::promise<std::string> next;
  runtime.spawn([] { throw std::runtime_error("task failed"); });
  runtime.spawn([] { panic("task panicked"); });
  runtime.spawn([] { throw 7; });
  runtime.spawn([&] { next.set_value(current_thread_name()); });
  EXPECT_EQ(next.get_future().get(), "orvo-runtime-worker");

  const auto seen = hook.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].info.message, "task failed");
  EXPECT_EQ(seen[1].info.message, "task panicked");
  EXPECT_EQ(seen[2].info.message, std::nullopt);
  for (const auto& panic : seen) EXPECT_EQ(panic.thread, "orvo-runtime-worker");
}

TEST(RuntimeBlocking, TheValueReachesDoneOnAWorker) {
  Runtime runtime(2);
  struct Seen {
    std::string work_thread, done_thread;
    Result<std::uint64_t> value = Err{"not run"};
  };
  std::promise<Seen> finished;
  auto work_thread = std::make_shared<std::string>();
  runtime.spawn_blocking<std::uint64_t>(
      [work_thread] {
        *work_thread = current_thread_name();
        return std::uint64_t{5'000'000'000};
      },
      [&, work_thread](Result<std::uint64_t> value) {
        finished.set_value(Seen{*work_thread, current_thread_name(), std::move(value)});
      });
  const Seen seen = finished.get_future().get();
  EXPECT_EQ(seen.work_thread, "orvo-blocking");
  EXPECT_EQ(seen.done_thread, "orvo-runtime-worker");
  ASSERT_TRUE(seen.value.ok()) << seen.value.error();
  EXPECT_EQ(seen.value.value(), 5'000'000'000u);
}

// Runs the blocking tasks one after the other on a fresh runtime and gives
// each one's join failure text.
std::vector<std::string> failure_texts(const std::vector<std::function<int()>>& works) {
  Runtime runtime(2);
  std::vector<std::string> texts;
  for (const auto& work : works) {
    std::promise<std::string> text;
    runtime.spawn_blocking<int>(
        work, [&](Result<int> result) { text.set_value(result.ok() ? "ok" : result.error()); });
    texts.push_back(text.get_future().get());
  }
  return texts;
}

TEST(RuntimeBlocking, FailuresAreNumberedFromOneAndNameThePanic) {
  RecordingHook hook;
  const auto texts = failure_texts({
      [] { return 1; },
      []() -> int { panic("disk full"); },
      []() -> int { throw std::runtime_error("bad input"); },
      []() -> int { throw 42; },
      [] { return 2; },
  });
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "ok",
                       "task 2 panicked with message disk full",
                       "task 3 panicked with message bad input",
                       "task 4 panicked",
                       "ok",
                   }));
  // Every one of the failures went through the hook, on the pool's thread.
  const auto seen = hook.seen();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& panic : seen) EXPECT_EQ(panic.thread, "orvo-blocking");
  EXPECT_EQ(seen[2].info.message, std::nullopt);
}

TEST(RuntimeBlocking, WorkNotStartedWhenTheRuntimeEndsIsCancelled) {
  // One pool thread: the second task waits behind the first, which holds the
  // thread until the second one's answer is in.
  auto runtime = std::make_unique<Runtime>(2, 1);
  std::promise<void> release_first;
  auto first_released = release_first.get_future().share();
  std::promise<std::string> first_text, second_text;
  std::promise<void> first_started;
  std::atomic<bool> second_ran{false};
  runtime->spawn_blocking<int>(
      [&first_started, first_released] {
        first_started.set_value();
        first_released.wait();
        return 1;
      },
      [&](Result<int> result) { first_text.set_value(result.ok() ? "ok" : result.error()); });
  runtime->spawn_blocking<int>(
      [&] {
        second_ran = true;
        return 2;
      },
      [&](Result<int> result) {
        second_text.set_value(result.ok() ? "ok" : result.error());
        release_first.set_value();
      });

  first_started.get_future().wait();
  std::thread ending([&] { runtime.reset(); });
  EXPECT_EQ(second_text.get_future().get(), "task 2 was cancelled");
  ending.join();
  EXPECT_EQ(first_text.get_future().get(), "ok") << "running work is waited for";
  EXPECT_FALSE(second_ran.load());
}

TEST(RuntimeBlocking, ManyAtOnceEachGetTheirOwnThread) {
  // Every task waits until all have started: that only ends if the pool
  // grows to run them side by side and no worker is held meanwhile.
  constexpr int kTasks = 16;
  Runtime runtime(2);
  Countdown all_started(kTasks);
  Countdown all_done(kTasks);
  std::atomic<int> ok{0};
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn_blocking<int>(
        [&] {
          all_started.arrive_and_wait();
          return 1;
        },
        [&](Result<int> result) {
          if (result.ok()) ++ok;
          all_done.count_down();
        });
  }
  all_done.wait();
  EXPECT_EQ(ok.load(), kTasks);
}

TEST(RuntimeShutdown, FinishesQueuedTasksAndStopsItsThreads) {
  std::atomic<int> ran{0};
  {
    Runtime runtime(2);
    for (int i = 0; i < 50; ++i) runtime.spawn([&] { ++ran; });
    runtime.spawn_blocking<int>([] { return 1; }, [&](Result<int>) { ++ran; });
  }
  EXPECT_EQ(ran.load(), 51);
}

}  // namespace
}  // namespace orvo::platform
