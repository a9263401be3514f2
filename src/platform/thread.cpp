#include "platform/thread.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/os/thread.hpp"
#include "platform/panic.hpp"

namespace orvo::platform {
namespace {

// The system may keep only part of a thread's name; the whole name lives
// here.
thread_local std::string t_thread_name;
// A copy a signal handler can read: trivially constructed, so reading it
// needs no initialisation that could allocate.
thread_local char t_signal_name[64];

std::atomic<std::thread::id> g_main_thread{};

struct StartBlock {
  std::string name;
  std::function<void()> body;
  std::shared_ptr<detail::JoinState> state;  // null for a detached thread
};

}  // namespace

namespace detail {

struct JoinState {
  // Released unjoined, it lets the thread's resources go when it ends.
  os::Thread thread;
  std::mutex mutex;
  bool joined = false;
  // Written by the thread before it ends; read after the join.
  bool panicked = false;
};

}  // namespace detail

namespace {

void thread_entry(const std::shared_ptr<StartBlock>& start) {
  if (!start->name.empty()) {
    t_thread_name = start->name;
    const std::size_t size = std::min(start->name.size(), sizeof t_signal_name - 1);
    start->name.copy(t_signal_name, size);
    t_signal_name[size] = '\0';
    os::name_current_thread(start->name);
  }
  detail::ensure_signal_stack();
  const bool panicked = detail::run_guarded(start->body).panicked;
  if (start->state) start->state->panicked = panicked;
}

Result<void> start_thread(std::unique_ptr<StartBlock> start, std::size_t stack_size, bool detached,
                          os::Thread* out) {
  std::shared_ptr<StartBlock> block = std::move(start);
  auto started = os::start_thread(stack_size, detached, [block] { thread_entry(block); });
  if (!started) return Err{started.error()};
  if (out != nullptr) *out = std::move(started.value());
  return {};
}

}  // namespace

void mark_main_thread() {
  g_main_thread.store(std::this_thread::get_id());
}

bool is_main_thread() {
  return g_main_thread.load() == std::this_thread::get_id();
}

std::string current_thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  if (is_main_thread()) return "main";
  return "<unnamed>";
}

namespace detail {

const char* signal_safe_thread_name() {
  if (t_signal_name[0] != '\0') return t_signal_name;
  return is_main_thread() ? "main" : "<unnamed>";
}

}  // namespace detail

Result<void> spawn_detached(ThreadOptions options, std::function<void()> body) {
  auto start = std::make_unique<StartBlock>();
  start->name = std::move(options.name);
  start->body = std::move(body);
  return start_thread(std::move(start), options.stack_size, true, nullptr);
}

namespace detail {

Result<std::shared_ptr<JoinState>> spawn_joinable(ThreadOptions options,
                                                  std::function<void()> body) {
  auto state = std::make_shared<JoinState>();
  auto start = std::make_unique<StartBlock>();
  start->name = std::move(options.name);
  start->body = std::move(body);
  start->state = state;
  auto started = start_thread(std::move(start), options.stack_size, false, &state->thread);
  if (!started) {
    state->joined = true;  // no thread to detach
    return Err{started.error()};
  }
  return state;
}

bool join(const std::shared_ptr<JoinState>& state) {
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  if (!state->joined) {
    state->thread.join();
    state->joined = true;
  }
  return !state->panicked;
}

}  // namespace detail

void sleep_for(std::chrono::nanoseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace orvo::platform
