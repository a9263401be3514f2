// Finding and pinning the descendants of a process through /proc.

#include <dirent.h>
#include <poll.h>
#include <signal.h>
// This glibc's header lacks the C-linkage guard.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <string>
#include <utility>

#include "platform/os/error.hpp"
#include "platform/os/process.hpp"

namespace orvo::platform::os {
namespace {

std::string read_small_file(const std::string& path) {
  auto bytes = read_file(path);
  return bytes ? std::move(bytes.value()) : std::string();
}

// The pids listed in /proc/<pid>/task/*/children (children of every thread).
std::vector<std::uint32_t> direct_children(std::uint32_t pid) {
  std::vector<std::uint32_t> children;
  const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(task_dir.c_str());
  if (dir == nullptr) return children;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string text = read_small_file(task_dir + "/" + entry->d_name + "/children");
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      while (p < end && *p == ' ') ++p;
      std::uint32_t child = 0;
      auto [next, ec] = std::from_chars(p, end, child);
      if (ec != std::errc() || next == p) break;
      if (std::find(children.begin(), children.end(), child) == children.end()) {
        children.push_back(child);
      }
      p = next;
    }
  }
  ::closedir(dir);
  return children;
}

bool pidfd_alive(int pidfd) {
  return ::pidfd_send_signal(pidfd, 0, nullptr, 0) == 0;
}

}  // namespace

// Field 4 of /proc/<pid>/stat; the name in field 2 may hold blanks and
// parentheses, so parsing starts after its last ')'.
std::optional<std::uint32_t> parent_pid_of(std::uint32_t pid) {
  const std::string stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  // ") S 1234 ..."
  const char* p = stat.data() + close + 4;
  std::uint32_t ppid = 0;
  auto [next, ec] = std::from_chars(p, stat.data() + stat.size(), ppid);
  if (ec != std::errc() || next == p) return std::nullopt;
  return ppid;
}

std::vector<std::uint32_t> descendants(std::uint32_t pid) {
  std::vector<std::uint32_t> found;
  std::deque<std::uint32_t> queue{pid};
  while (!queue.empty()) {
    const std::uint32_t parent = queue.front();
    queue.pop_front();
    for (std::uint32_t child : direct_children(parent)) {
      if (child == pid || std::find(found.begin(), found.end(), child) != found.end()) continue;
      found.push_back(child);
      queue.push_back(child);
    }
  }
  return found;
}

Result<void> PinnedProcess::kill() {
  if (!process_) return Err{os_error_text(ESRCH)};
  if (::pidfd_send_signal(process_.raw(), SIGKILL, nullptr, 0) != 0)
    return Err{last_os_error_text()};
  return {};
}

Result<void> PinnedProcess::terminate() {
  if (!process_) return Err{os_error_text(ESRCH)};
  if (::pidfd_send_signal(process_.raw(), SIGTERM, nullptr, 0) != 0)
    return Err{last_os_error_text()};
  return {};
}

bool PinnedProcess::has_exited() const {
  if (!process_) return true;
  pollfd entry{process_.raw(), POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

std::vector<PinnedProcess> pin_descendants(std::uint32_t pid) {
  std::vector<PinnedProcess> pinned;
  std::deque<std::uint32_t> queue{pid};
  while (!queue.empty()) {
    const std::uint32_t parent = queue.front();
    queue.pop_front();
    for (std::uint32_t child : direct_children(parent)) {
      if (child == pid) continue;
      if (std::any_of(pinned.begin(), pinned.end(),
                      [&](const PinnedProcess& p) { return p.pid() == child; })) {
        continue;
      }
      const int fd = ::pidfd_open(static_cast<pid_t>(child), 0);
      if (fd < 0) continue;
      // The pidfd names whatever process had the pid when it was opened; it
      // is the listed child only if that process is still alive after its
      // parent was confirmed.
      if (parent_pid_of(child) != parent || !pidfd_alive(fd)) {
        ::close(fd);
        continue;
      }
      PinnedProcess process;
      process.pid_ = child;
      process.process_ = Handle(fd);
      pinned.push_back(std::move(process));
      queue.push_back(child);
    }
  }
  return pinned;
}

bool wait_all_exited(const std::vector<PinnedProcess>& processes,
                     std::chrono::steady_clock::time_point deadline) {
  std::vector<pollfd> waiting;
  for (const PinnedProcess& process : processes) {
    if (process.process_) waiting.push_back({process.process_.raw(), POLLIN, 0});
  }
  while (!waiting.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    // A pidfd turns readable when its process has ended.
    std::erase_if(waiting, [](const pollfd& entry) { return entry.revents != 0; });
  }
  return true;
}

}  // namespace orvo::platform::os
