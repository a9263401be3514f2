#pragma once
// An unbounded first-in, first-out channel with one receiving end and any
// number of sending ends. A send fails once the receiver is gone; a receive
// ends early once no sender is left and the channel is empty.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/result.hpp"

namespace orvo::platform {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender& operator=(const Sender&) = delete;
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  ~Sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ready.notify_all();
  }

  // Never blocks; fails when the receiving end is gone.
  Result<void> send(T value) const {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return Err{"sending on a closed channel"};
    state_->queue.push_back(std::move(value));
    state_->ready.notify_one();
    return {};
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

enum class RecvStatus { Received, TimedOut, Disconnected };

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }

  // Waits at most timeout for the first message.
  std::pair<RecvStatus, std::optional<T>> recv_timeout(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(state_->mutex);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (state_->queue.empty()) {
      if (state_->senders == 0) return {RecvStatus::Disconnected, std::nullopt};
      if (state_->ready.wait_until(lock, deadline) == std::cv_status::timeout &&
          state_->queue.empty()) {
        return {state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::TimedOut,
                std::nullopt};
      }
    }
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return {RecvStatus::Received, std::move(value)};
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orvo::platform
