#pragma once
// Named threads with a chosen stack size, and the per-thread name registry
// that panic reports use (the kernel keeps only 15 bytes of a name).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace orvo::platform {

// Marks the calling thread as the process's main thread; called once at start.
void mark_main_thread();
bool is_main_thread();

// The calling thread's given name; "main" for the main thread; else "<unnamed>".
std::string current_thread_name();

namespace detail {
// The same name without allocating, for a fatal-signal handler (a given
// name is cut at 63 bytes).
const char* signal_safe_thread_name();
}  // namespace detail

struct ThreadOptions {
  std::string name;            // empty: an unnamed thread
  std::size_t stack_size = 0;  // bytes; 0: the system's default
};

// Starts a detached thread. The body runs under the panic routine: an
// exception escaping it is reported as a panic and ends only this thread.
// Fails with the operating system's text when the thread cannot be created.
Result<void> spawn_detached(ThreadOptions options, std::function<void()> body);

// A joinable thread whose body yields a value.
template <class T>
class JoinHandle;

namespace detail {
struct JoinState;
Result<std::shared_ptr<JoinState>> spawn_joinable(ThreadOptions options,
                                                  std::function<void()> body);
// Waits for the thread; false when its body ended by a panic.
bool join(const std::shared_ptr<JoinState>& state);
}  // namespace detail

template <class T>
class JoinHandle {
 public:
  // Waits for the thread. Err("panicked") when its body ended by a panic.
  Result<T> join() {
    if (!detail::join(state_) || !value_->has_value()) return Err{"panicked"};
    return std::move(**value_);
  }

 private:
  template <class U>
  friend Result<JoinHandle<U>> spawn_joinable(ThreadOptions, std::function<U()>);
  std::shared_ptr<detail::JoinState> state_;
  std::shared_ptr<std::optional<T>> value_;
};

template <class T>
Result<JoinHandle<T>> spawn_joinable(ThreadOptions options, std::function<T()> body) {
  auto value = std::make_shared<std::optional<T>>();
  auto state = detail::spawn_joinable(std::move(options),
                                      [value, body = std::move(body)] { value->emplace(body()); });
  if (!state) return Err{state.error()};
  JoinHandle<T> handle;
  handle.state_ = std::move(state.value());
  handle.value_ = std::move(value);
  return handle;
}

void sleep_for(std::chrono::nanoseconds duration);

}  // namespace orvo::platform
