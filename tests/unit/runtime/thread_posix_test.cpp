#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "platform/thread.hpp"

// What POSIX threads show of the names and stack sizes the runtime gives.
namespace orvo::platform {
namespace {

struct Names {
  std::string given;
  std::string kernel;
  bool main = true;
};

Names names_seen_by(ThreadOptions options) {
  auto thread = spawn_joinable<Names>(std::move(options), [] {
    char kernel[32] = {};
    ::pthread_getname_np(::pthread_self(), kernel, sizeof kernel);
    return Names{current_thread_name(), kernel, is_main_thread()};
  });
  if (!thread) throw std::runtime_error(thread.error());
  auto names = thread->join();
  if (!names) throw std::runtime_error(names.error());
  return names.value();
}

TEST(ThreadNames, TheWholeNameIsKeptAndTheKernelGetsFifteenBytes) {
  mark_main_thread();
  const struct {
    const char* given;
    const char* current;
    const char* kernel;  // nullptr: not checked (an unnamed thread keeps what it inherited)
  } cases[] = {
      {"generated context creation", "generated context creation", "generated conte"},
      {"server-monitor", "server-monitor", "server-monitor"},
      {"exactly-15-byte", "exactly-15-byte", "exactly-15-byte"},
      // A cut that would split a two-byte character ends before it.
      {"fourteen bytes\xc3\xa9!", "fourteen bytes\xc3\xa9!", "fourteen bytes"},
      {"", "<unnamed>", nullptr},
  };
  for (const auto& c : cases) {
    const Names names = names_seen_by({c.given, 0});
    EXPECT_EQ(names.given, c.current);
    if (c.kernel != nullptr) {
      EXPECT_EQ(names.kernel, c.kernel);
    }
    EXPECT_FALSE(names.main);
  }
}

std::size_t stack_size_of_current_thread() {
  pthread_attr_t attributes;
  ::pthread_getattr_np(::pthread_self(), &attributes);
  std::size_t size = 0;
  ::pthread_attr_getstacksize(&attributes, &size);
  ::pthread_attr_destroy(&attributes);
  return size;
}

TEST(ThreadStack, TheChosenSizeIsWhatTheThreadGets) {
  constexpr std::size_t kSmall = 256 * 1024;
  constexpr std::size_t kConfiguration = 8 * 1024 * 1024;
  for (std::size_t wanted : {kSmall, kConfiguration}) {
    auto thread = spawn_joinable<std::size_t>({"sized", wanted}, stack_size_of_current_thread);
    ASSERT_TRUE(thread.ok()) << thread.error();
    auto size = thread->join();
    ASSERT_TRUE(size.ok());
    EXPECT_GE(size.value(), wanted);
    EXPECT_LT(size.value(), wanted + 1024 * 1024);
  }
}

}  // namespace
}  // namespace orvo::platform
