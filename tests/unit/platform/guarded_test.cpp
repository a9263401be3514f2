#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/guarded.hpp"

namespace orvo::platform {
namespace {

// Throws while holding the lock, as a writer that fails half-way would.
void fail_while_holding(Guarded<std::string>& value) {
  try {
    auto guard = value.lock();
    *guard = "half written";
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(Guarded, AGuardReleasedByAnExceptionPoisonsEveryLaterLock) {
  Guarded<std::string> value("start");
  EXPECT_FALSE(value.lock().poisoned());
  fail_while_holding(value);
  EXPECT_TRUE(value.is_poisoned());
  auto guard = value.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, "half written");  // access stays possible; the caller decides
}

TEST(Guarded, AnExceptionThrownAfterTheGuardIsGoneDoesNotPoison) {
  Guarded<int> value(1);
  try {
    { *value.lock() = 2; }
    throw std::runtime_error("later");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.lock().poisoned());
  EXPECT_EQ(*value.lock(), 2);
}

// A guard taken inside a destructor that runs during unwinding was not itself
// unwound through: it must not poison.
TEST(Guarded, AGuardTakenWhileAnotherExceptionUnwindsStaysClean) {
  Guarded<int> value(0);
  struct TouchOnUnwind {
    Guarded<int>& value;
    ~TouchOnUnwind() { *value.lock() += 1; }
  };
  try {
    TouchOnUnwind touch{value};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(*value.lock(), 1);
}

TEST(Guarded, SerialisesWritersOnManyThreads) {
  Guarded<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) ++*counter.lock();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(*counter.lock(), 8000);
}

}  // namespace
}  // namespace orvo::platform
