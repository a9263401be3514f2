#pragma once
// One running instance per user on Windows: a named mutex decides the first
// instance, and a named pipe carries the arguments and working folder of
// every later start to it.
//
// Both are named after the application's identifier and the user's SID: the
// mutex in the session's own namespace (Local\), the pipe (whose names are
// the machine's) with the session's number too. The mutex lives as long as
// a handle to it is open, so it goes with the process that holds it, however
// that process ends. (The pipe's FILE_FLAG_FIRST_PIPE_INSTANCE cannot decide
// the first instance alone: Wine ignores it.)
//
// The running instance serves the pipe on a thread of its own with
// overlapped I/O: no client can block it or delay another. Each connection
// has kHandOverDeadline to send its message whole, at most
// kMaxHandOverConnections are read at once (a further one closes the oldest
// unread), and one that announces more than kMaxHandOverBytes is closed
// unread. On the pipe a message is its length (4 bytes, little-endian), then
// the hand-over message of hand_over.hpp.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/components/single_instance/hand_over.hpp"
#include "platform/result.hpp"

namespace orvo::platform::components::single_instance {

// Called on the pipe's thread with each whole hand-over; the backend posts it
// to its main thread, where on_second_instance of SingleInstanceSettings
// (platform/plugin.hpp) runs with the app, as GtkBackend's own claim does:
//   SingleInstance::claim(identifier, [backend, settings](HandOver handed) {
//     backend->post([=] { settings.on_second_instance(app, handed.args, handed.cwd); });
//   });
using HandOverPost = std::function<void(HandOver)>;

struct ClaimOptions {
  // What a later start hands over; unset: this process's arguments and
  // working folder.
  std::optional<HandOver> this_start;
  // How long the running instance gives each hand-over to arrive whole.
  std::chrono::milliseconds deadline = kHandOverDeadline;
};

class SingleInstance {
 public:
  // First start: holds the mutex, serves the pipe and hands every whole
  // hand-over to post. Later start: sends its arguments and working folder
  // and ends the process with exit code 0; arguments larger than
  // kMaxHandOverBytes are not sent (the running instance is asked only to
  // show its window) and the exit code is 1. Err when the mutex or the pipe
  // cannot be made, or the running instance does not take the hand-over.
  static Result<std::unique_ptr<SingleInstance>> claim(std::string_view identifier,
                                                       HandOverPost post,
                                                       ClaimOptions options = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Gives up the instance: stops serving (connections open are closed
  // unread) and lets the next start be the first.
  void release();

 private:
  class Server;
  SingleInstance() = default;
  void* mutex_ = nullptr;
  std::unique_ptr<Server> server_;
};

// The names the instance uses for an identifier, for this user and session:
// the mutex's ("Local\...") and the pipe's ("\\.\pipe\..."), and the user's
// SID, the only one the pipe lets in. Characters that a name may not hold
// are replaced by '_'.
struct InstanceNames {
  std::wstring mutex;
  std::wstring pipe;
  std::wstring user;
};
Result<InstanceNames> instance_names(std::string_view identifier);

}  // namespace orvo::platform::components::single_instance
