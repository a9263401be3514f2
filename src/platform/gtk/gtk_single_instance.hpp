#pragma once
// One running instance per user: an flock(2) on a lock file, and a Unix
// socket beside it on which the running instance takes the arguments and
// working folder of every later start.
//
// Both files live in $XDG_RUNTIME_DIR (<identifier>.lock, <identifier>.sock),
// or in the application's cache folder when there is no runtime folder.
// The lock is held for the life of the process (the descriptor is never
// inherited by children) and released by the kernel when it ends.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/components/single_instance/hand_over.hpp"
#include "platform/plugin.hpp"
#include "platform/result.hpp"

namespace orvo::platform::gtk {

class GtkBackend;
class HandOverListener;

// The hand-over message and its limits are every platform's
// (components/single_instance/hand_over.hpp).
using components::single_instance::decode_hand_over;
using components::single_instance::encode_hand_over;
using components::single_instance::HandOver;
using components::single_instance::kMaxHandOverBytes;

struct SingleInstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
};

class SingleInstance {
 public:
  // First start: holds the lock and listens; every hand-over is posted to
  // the main thread as a call of on_second_instance. Later start: sends its
  // arguments and working folder and ends the process with exit code 0;
  // arguments larger than kMaxHandOverBytes are not sent (the running
  // instance is asked only to show its window) and the exit code is 1.
  // Err when the lock cannot be taken or the running instance does not
  // take the hand-over.
  static Result<std::unique_ptr<SingleInstance>> claim(GtkBackend& backend,
                                                       SingleInstanceSettings settings);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Gives up the instance (before the process replaces itself).
  void release();

 private:
  SingleInstance() = default;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::unique_ptr<HandOverListener> listener_;
  std::filesystem::path socket_path_;
};

Result<SingleInstancePaths> single_instance_paths(GtkBackend& backend);

}  // namespace orvo::platform::gtk
