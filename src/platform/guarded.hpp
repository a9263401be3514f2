#pragma once
// Guarded<T>: a value behind a mutex that remembers a holder that failed.
//
// A guard released while an exception unwinds poisons the mutex; every later
// lock() still grants access but reports poisoned(), so callers can take the
// safe default instead of trusting a half-updated value.

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace orvo::platform {

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          poisoned_(other.poisoned_),
          uncaught_(other.uncaught_) {}
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > uncaught_) {
        owner_->poisoned_.store(true, std::memory_order_relaxed);
      }
    }

    // True when an earlier holder unwound while holding the lock.
    bool poisoned() const { return poisoned_; }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded& owner)
        : owner_(&owner),
          lock_(owner.mutex_),
          poisoned_(owner.poisoned_.load(std::memory_order_relaxed)),
          uncaught_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    bool poisoned_;
    int uncaught_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Guard lock() { return Guard(*this); }
  bool is_poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace orvo::platform
