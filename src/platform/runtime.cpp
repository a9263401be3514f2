#include "platform/runtime.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/panic.hpp"
#include "platform/thread.hpp"

namespace orvo::platform {
namespace {

// More blocking work than this waits in the queue for a free thread.
constexpr std::size_t kDefaultMaxBlockingThreads = 512;

std::string cancelled_text(std::uint64_t id) {
  return "task " + std::to_string(id) + " was cancelled";
}

// Runs a task; an exception escaping it is reported as a panic and the
// worker goes on with the next task.
void run_task(std::function<void()>& task) {
  (void)detail::run_guarded(task);
}

// Runs blocking work and turns the way it ended into the join result.
Result<void> run_blocking(std::uint64_t id, std::function<void()>& work) {
  const auto outcome = detail::run_guarded(work);
  if (!outcome.panicked) return {};
  std::string text = "task " + std::to_string(id) + " panicked";
  if (outcome.message) text += " with message " + *outcome.message;
  return Err{text};
}

}  // namespace

struct Runtime::Impl {
  struct BlockingJob {
    std::uint64_t id = 0;
    std::function<void()> work;
    std::function<void(Result<void>)> done;
  };

  std::mutex mutex;
  std::condition_variable task_ready;
  std::condition_variable blocking_ready;
  std::condition_variable blocking_drained;

  std::deque<std::function<void()>> tasks;
  std::deque<BlockingJob> blocking_queue;
  std::size_t max_blocking_threads = kDefaultMaxBlockingThreads;
  std::size_t blocking_threads = 0;
  std::size_t blocking_idle = 0;
  std::size_t blocking_running = 0;
  std::uint64_t next_blocking_id = 1;

  bool shutting_down = false;  // blocking work queued from now on is cancelled
  bool workers_stop = false;   // workers end once the task queue is empty
  bool workers_gone = false;   // tasks spawned from now on are dropped

  std::vector<std::shared_ptr<detail::JoinState>> workers;
  std::vector<std::shared_ptr<detail::JoinState>> blocking;

  // Caller holds the lock.
  void post(std::function<void()> task) {
    tasks.push_back(std::move(task));
    task_ready.notify_one();
  }

  void worker_loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      task_ready.wait(lock, [&] { return !tasks.empty() || workers_stop; });
      if (tasks.empty()) return;
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      run_task(task);
      lock.lock();
    }
  }

  void blocking_loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      while (blocking_queue.empty() && !shutting_down) {
        ++blocking_idle;
        blocking_ready.wait(lock);
        --blocking_idle;
      }
      if (blocking_queue.empty()) return;
      BlockingJob job = std::move(blocking_queue.front());
      blocking_queue.pop_front();
      ++blocking_running;
      lock.unlock();
      Result<void> result = run_blocking(job.id, job.work);
      lock.lock();
      post([done = std::move(job.done), result = std::move(result)]() mutable {
        done(std::move(result));
      });
      if (--blocking_running == 0) blocking_drained.notify_all();
    }
  }

  // Caller holds the lock. Starts a thread when the queued work outnumbers
  // the idle threads. Gives the error text when no thread exists and none
  // could be started: the newest work was then cancelled.
  std::optional<std::string> grow_blocking_pool() {
    if (blocking_queue.size() <= blocking_idle) {
      blocking_ready.notify_one();
      return std::nullopt;
    }
    if (blocking_threads >= max_blocking_threads) return std::nullopt;
    auto started = detail::spawn_joinable({"orvo-blocking", 0}, [this] { blocking_loop(); });
    if (started) {
      ++blocking_threads;
      blocking.push_back(std::move(started.value()));
      return std::nullopt;
    }
    if (blocking_threads > 0) return std::nullopt;  // a running thread takes it later
    // No thread can take the work: it never runs.
    BlockingJob job = std::move(blocking_queue.back());
    blocking_queue.pop_back();
    post([done = std::move(job.done), id = job.id] { done(Err{cancelled_text(id)}); });
    return started.error();
  }
};

Runtime::Runtime(std::size_t workers) : Runtime(workers, kDefaultMaxBlockingThreads) {}

Runtime::Runtime(std::size_t workers, std::size_t max_blocking_threads)
    : impl_(std::make_unique<Impl>()) {
  impl_->max_blocking_threads = std::max<std::size_t>(1, max_blocking_threads);
  if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  std::string first_error;
  for (std::size_t i = 0; i < workers; ++i) {
    Impl* impl = impl_.get();
    auto started =
        detail::spawn_joinable({"orvo-runtime-worker", 0}, [impl] { impl->worker_loop(); });
    if (started) {
      impl_->workers.push_back(std::move(started.value()));
    } else if (first_error.empty()) {
      first_error = started.error();
    }
  }
  if (impl_->workers.empty()) panic("failed to start the runtime's workers: " + first_error);
}

Runtime::~Runtime() {
  std::deque<Impl::BlockingJob> cancelled;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->shutting_down = true;
    cancelled.swap(impl_->blocking_queue);
    for (Impl::BlockingJob& job : cancelled) {
      impl_->post([done = std::move(job.done), id = job.id] { done(Err{cancelled_text(id)}); });
    }
    impl_->blocking_ready.notify_all();
    // Running blocking work posts its result to the workers, so they stay
    // until it is done; then they finish the queue and end.
    impl_->blocking_drained.wait(lock, [&] { return impl_->blocking_running == 0; });
    impl_->workers_stop = true;
    impl_->task_ready.notify_all();
  }
  cancelled.clear();  // the work that never ran, released outside the lock
  for (const auto& worker : impl_->workers) detail::join(worker);
  for (const auto& thread : impl_->blocking) detail::join(thread);
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->workers_gone = true;
    dropped.swap(impl_->tasks);
  }
}

void Runtime::spawn(std::function<void()> task) {
  std::unique_lock lock(impl_->mutex);
  if (impl_->workers_gone) {
    lock.unlock();
    return;  // the task is released with its captures here
  }
  impl_->post(std::move(task));
}

void Runtime::spawn_blocking_erased(std::function<void()> work,
                                    std::function<void(Result<void>)> done) {
  std::unique_lock lock(impl_->mutex);
  const std::uint64_t id = impl_->next_blocking_id++;
  if (impl_->workers_gone) {
    lock.unlock();
    return;
  }
  if (impl_->shutting_down) {
    impl_->post([done = std::move(done), id] { done(Err{cancelled_text(id)}); });
    lock.unlock();
    return;  // work is released outside the lock
  }
  impl_->blocking_queue.push_back(Impl::BlockingJob{id, std::move(work), std::move(done)});
  if (auto failure = impl_->grow_blocking_pool()) {
    lock.unlock();
    report_panic(PanicInfo{"failed to start a blocking thread: " + *failure, std::nullopt});
  }
}

}  // namespace orvo::platform
