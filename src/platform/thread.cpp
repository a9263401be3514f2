#include "platform/thread.hpp"

#include <cxxabi.h>
#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/os/error.hpp"
#include "platform/panic.hpp"

namespace orvo::platform {
namespace {

// The kernel keeps 15 bytes of a thread's name; the whole name lives here.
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

// The longest prefix of at most 15 bytes that does not cut a UTF-8 sequence.
std::string kernel_name(const std::string& name) {
  constexpr std::size_t kKernelMax = 15;
  if (name.size() <= kKernelMax) return name;
  std::size_t cut = kKernelMax;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace

namespace detail {

struct JoinState {
  pthread_t thread{};
  std::mutex mutex;
  bool joined = false;
  // Written by the thread before it ends; read after pthread_join.
  bool panicked = false;

  ~JoinState() {
    // Nobody joined: let the thread's resources go when it ends.
    if (!joined) ::pthread_detach(thread);
  }
};

}  // namespace detail

namespace {

void* thread_entry(void* raw) {
  std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(raw));
  if (!start->name.empty()) {
    t_thread_name = start->name;
    const std::size_t size = std::min(start->name.size(), sizeof t_signal_name - 1);
    start->name.copy(t_signal_name, size);
    t_signal_name[size] = '\0';
    ::pthread_setname_np(::pthread_self(), kernel_name(start->name).c_str());
  }
  detail::ensure_signal_stack();
  const bool panicked = detail::run_guarded(start->body).panicked;
  if (start->state) start->state->panicked = panicked;
  return nullptr;
}

Result<void> start_thread(std::unique_ptr<StartBlock> start, std::size_t stack_size, bool detached,
                          pthread_t* out) {
  pthread_attr_t attributes;
  if (const int rc = ::pthread_attr_init(&attributes); rc != 0) {
    return Err{os::os_error_text(rc)};
  }
  struct Destroy {
    pthread_attr_t* attributes;
    ~Destroy() { ::pthread_attr_destroy(attributes); }
  } destroy{&attributes};
  if (stack_size > 0) {
    const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    if (stack_size < minimum) stack_size = minimum;
    if (const int rc = ::pthread_attr_setstacksize(&attributes, stack_size); rc != 0) {
      return Err{os::os_error_text(rc)};
    }
  }
  if (detached) ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  if (const int rc = ::pthread_create(&thread, &attributes, thread_entry, start.get()); rc != 0) {
    return Err{os::os_error_text(rc)};
  }
  start.release();  // the thread owns it now
  if (out != nullptr) *out = thread;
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
    ::pthread_join(state->thread, nullptr);
    state->joined = true;
  }
  return !state->panicked;
}

}  // namespace detail

void sleep_for(std::chrono::nanoseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace orvo::platform
