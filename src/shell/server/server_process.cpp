#include "shell/server/server_process.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include "platform/os/process.hpp"
#include "platform/thread.hpp"

namespace orvo::server {
namespace {

namespace os = platform::os;

// The stop of the whole tree may take this long before the server itself is
// killed directly.
constexpr std::chrono::seconds kTreeStopBound{2};

// Hands the child to a reaper thread. When no thread can be started the
// handles are closed without waiting: the caller must never block on it.
void reap_in_background(os::Child child) {
  auto owned = std::make_shared<os::Child>(std::move(child));
  (void)platform::spawn_detached({}, [owned] { child_reaper(std::move(*owned)); });
}

// Ends every process the server started: the descendants are pinned before
// anything is killed (so none is missed once parents die and children are
// re-parented), then the server's process tree and each pinned descendant
// are ended at once, and the call waits for them within the bound.
void stop_process_tree(os::Child& server, std::chrono::steady_clock::time_point deadline) {
  std::vector<os::PinnedProcess> tree = os::pin_descendants(server.pid());
  (void)server.end_tree();
  for (os::PinnedProcess& process : tree) (void)process.kill();
  (void)os::wait_all_exited(tree, deadline);
}

}  // namespace

ServerProcess::~ServerProcess() {
  kill_server(*this);
  // Left in place only when the lock was poisoned: close our handles.
  auto guard = child_.lock();
  guard->reset();
}

void kill_server(ServerProcess& server) {
  auto guard = server.slot().lock();
  if (guard.poisoned()) return;
  if (!guard->has_value()) return;
  os::Child child = std::move(**guard);
  guard->reset();
  stop_process_tree(child, std::chrono::steady_clock::now() + kTreeStopBound);
  (void)child.kill();
  reap_in_background(std::move(child));
}

void child_reaper(os::Child child) {
  (void)child.wait();
}

}  // namespace orvo::server
