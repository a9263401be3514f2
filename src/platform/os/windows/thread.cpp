// Threads on Windows (platform/os/thread.hpp): CreateThread with the stack
// reserved at the size asked for, and names through SetThreadDescription.

#include "platform/os/thread.hpp"

#include <windows.h>

#include <memory>
#include <utility>

#include "platform/os/error.hpp"
#include "platform/os/windows/wide.hpp"

namespace orvo::platform::os {
namespace {

// The least stack a thread is given: one allocation granule.
constexpr std::size_t kLeastStack = 64 * 1024;

HANDLE handle_of(std::uint64_t handle) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
}

DWORD WINAPI trampoline(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return 0;
}

using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Looked up at run time: the call came with Windows 10 (1607), and import
// libraries do not all have it.
SetDescription set_description() {
  static const SetDescription found = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC proc = kernel != nullptr ? ::GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(proc));
  }();
  return found;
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
  // Nobody joined: closing the handle lets the thread's resources go when it
  // ends.
  if (joinable_) ::CloseHandle(handle_of(handle_));
  handle_ = 0;
  joinable_ = false;
}

void Thread::join() {
  if (!joinable_) return;
  ::WaitForSingleObject(handle_of(handle_), INFINITE);
  ::CloseHandle(handle_of(handle_));
  handle_ = 0;
  joinable_ = false;
}

Result<Thread> start_thread(std::size_t stack_size, bool detached, std::function<void()> body) {
  if (stack_size > 0 && stack_size < kLeastStack) stack_size = kLeastStack;
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  // The size is the reservation, not the first commit: the stack grows into
  // it page by page, as on POSIX.
  const DWORD flags = stack_size > 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
  HANDLE thread = ::CreateThread(nullptr, stack_size, trampoline, owned.get(), flags, nullptr);
  if (thread == nullptr) return Err{last_os_error_text()};
  owned.release();  // the thread owns it now
  Thread started;
  if (detached) {
    ::CloseHandle(thread);
  } else {
    started.handle_ = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(thread));
    started.joinable_ = true;
  }
  return started;
}

void name_current_thread(const std::string& name) {
  const SetDescription set = set_description();
  if (set == nullptr) return;
  const auto wide = windows::to_wide(name);
  if (!wide) return;
  set(::GetCurrentThread(), wide->c_str());
}

}  // namespace orvo::platform::os
