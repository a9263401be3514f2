#pragma once
// The asynchronous runtime: worker threads for tasks and a blocking pool for
// work that may wait for a long time (a modal menu, a folder walk).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace orvo::platform {

class Runtime {
 public:
  // workers: task threads (0: one per core, at least 2).
  explicit Runtime(std::size_t workers = 0);
  // max_blocking_threads: the most threads the blocking pool grows to (at
  // least 1); more work waits for a free thread.
  Runtime(std::size_t workers, std::size_t max_blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs the task on a worker thread. An exception escaping it is reported
  // through the panic routine and ends only that task.
  void spawn(std::function<void()> task);

  // Runs work on a thread of the blocking pool; when it ends, done runs on a
  // worker with the value or the join failure: "task {} panicked",
  // "task {} panicked with message {}" or "task {} was cancelled" (numbered
  // from 1 for every blocking task of the runtime). No worker is held while
  // the work runs.
  template <class T>
  void spawn_blocking(std::function<T()> work, std::function<void(Result<T>)> done) {
    auto value = std::make_shared<std::optional<T>>();
    spawn_blocking_erased([value, work = std::move(work)] { value->emplace(work()); },
                          [value, done = std::move(done)](Result<void> joined) {
                            if (!joined) return done(Err{joined.error()});
                            done(std::move(**value));
                          });
  }

 private:
  void spawn_blocking_erased(std::function<void()> work, std::function<void(Result<void>)> done);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvo::platform
