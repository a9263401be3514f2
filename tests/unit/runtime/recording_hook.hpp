#pragma once
// Installs a panic hook that records what it sees, and puts the previous
// hook back afterwards.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/panic.hpp"
#include "platform/thread.hpp"

namespace orvo::platform::test {

struct SeenPanic {
  std::string thread;
  PanicInfo info;
};

class RecordingHook {
 public:
  RecordingHook() : previous_(take_panic_hook()) {
    set_panic_hook([this](const PanicInfo& info) {
      std::lock_guard lock(mutex_);
      seen_.push_back({current_thread_name(), info});
      changed_.notify_all();
    });
  }
  ~RecordingHook() { set_panic_hook(std::move(previous_)); }
  RecordingHook(const RecordingHook&) = delete;
  RecordingHook& operator=(const RecordingHook&) = delete;

  std::vector<SeenPanic> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Waits until the hook has seen at least count panics.
  std::vector<SeenPanic> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  PanicHook previous_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenPanic> seen_;
};

}  // namespace orvo::platform::test
