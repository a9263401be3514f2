#pragma once
// Threads of the system: started with a stack size of their own, named for
// the system's tools, joined or left to end by themselves.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/result.hpp"

namespace orvo::platform::os {

// A started thread. Move-only. Released without join(), it is left to end
// by itself: its resources go when it ends.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  // Waits until the thread has ended; nothing to do once joined.
  void join();

 private:
  friend Result<Thread> start_thread(std::size_t stack_size, bool detached,
                                     std::function<void()> body);
  void release();
  std::uint64_t handle_ = 0;  // the platform's own handle of the thread
  bool joinable_ = false;
};

// Runs body on a new thread with at least stack_size bytes of stack (0: the
// system's default; a size below the system's least is raised to it). A
// detached thread ends by itself and the Thread returned holds nothing. Err
// is the os error text; body is then never run.
Result<Thread> start_thread(std::size_t stack_size, bool detached, std::function<void()> body);

// Names the calling thread for the system's tools; Linux keeps at most 15
// bytes, cut where no UTF-8 character is split.
void name_current_thread(const std::string& name);

}  // namespace orvo::platform::os
