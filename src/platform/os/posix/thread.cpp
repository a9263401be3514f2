#include "platform/os/thread.hpp"

#include <limits.h>
#include <pthread.h>

#include <memory>
#include <utility>

#include "platform/os/error.hpp"

namespace orvo::platform::os {
namespace {

static_assert(sizeof(pthread_t) <= sizeof(std::uint64_t), "a pthread_t fits the handle slot");

pthread_t thread_of(std::uint64_t handle) {
  return static_cast<pthread_t>(handle);
}

void* trampoline(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

// The longest prefix of at most 15 bytes that does not cut a UTF-8 sequence.
std::string kernel_name(const std::string& name) {
  constexpr std::size_t kKernelMax = 15;
  if (name.size() <= kKernelMax) return name;
  std::size_t cut = kKernelMax;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace

Thread::Thread(Thread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, 0);
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

Thread::~Thread() {
  release();
}

void Thread::release() {
  // Nobody joined: let the thread's resources go when it ends.
  if (joinable_) ::pthread_detach(thread_of(handle_));
  joinable_ = false;
}

void Thread::join() {
  if (!joinable_) return;
  ::pthread_join(thread_of(handle_), nullptr);
  joinable_ = false;
}

Result<Thread> start_thread(std::size_t stack_size, bool detached, std::function<void()> body) {
  pthread_attr_t attributes;
  if (const int rc = ::pthread_attr_init(&attributes); rc != 0) return Err{os_error_text(rc)};
  struct Destroy {
    pthread_attr_t* attributes;
    ~Destroy() { ::pthread_attr_destroy(attributes); }
  } destroy{&attributes};
  if (stack_size > 0) {
    const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    if (stack_size < minimum) stack_size = minimum;
    if (const int rc = ::pthread_attr_setstacksize(&attributes, stack_size); rc != 0) {
      return Err{os_error_text(rc)};
    }
  }
  if (detached) ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread{};
  if (const int rc = ::pthread_create(&thread, &attributes, trampoline, owned.get()); rc != 0) {
    return Err{os_error_text(rc)};
  }
  owned.release();  // the thread owns it now
  Thread started;
  if (!detached) {
    started.handle_ = static_cast<std::uint64_t>(thread);
    started.joinable_ = true;
  }
  return started;
}

void name_current_thread(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), kernel_name(name).c_str());
}

}  // namespace orvo::platform::os
