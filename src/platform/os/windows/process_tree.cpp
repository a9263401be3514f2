// Finding and pinning the descendants of a process on Windows through a
// Toolhelp snapshot of the process list.
//
// Windows never re-parents a process: the parent id it lists is the id its
// creator had, which may have gone to another process since. So a process
// counts as a child of a pinned parent only when its handle names that id as
// its creator and it was created no earlier than the parent.
//
// A console program has no general polite end on Windows (a console control
// event reaches a whole console, not one process, and a program without a
// window has no message to close), so terminate() ends the process as
// kill() does.

#include <windows.h>
// windows.h first: tlhelp32.h and winternl.h build on its types.
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "platform/os/error.hpp"
#include "platform/os/process.hpp"

namespace orvo::platform::os {
namespace {

constexpr UINT kKilledExitCode = 1;

struct Listed {
  DWORD pid = 0;
  DWORD parent = 0;
};

std::vector<Listed> list_processes() {
  std::vector<Listed> listed;
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return listed;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.raw(), &entry); more;
       more = ::Process32NextW(snapshot.raw(), &entry)) {
    listed.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
  }
  return listed;
}

std::optional<std::uint64_t> creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The id of the process's creator as the process itself records it.
std::optional<DWORD> creator_of(HANDLE process) {
  PROCESS_BASIC_INFORMATION info{};
  ULONG length = 0;
  if (::NtQueryInformationProcess(process, ProcessBasicInformation, &info, sizeof info, &length) <
      0) {
    return std::nullopt;
  }
  return static_cast<DWORD>(info.InheritedFromUniqueProcessId);
}

bool has_ended(HANDLE process) {
  return ::WaitForSingleObject(process, 0) != WAIT_TIMEOUT;
}

Result<void> end_process(const Handle& process) {
  if (!process) return Err{os_error_text(ERROR_INVALID_HANDLE)};
  if (!::TerminateProcess(process.raw(), kKilledExitCode)) return Err{last_os_error_text()};
  return {};
}

}  // namespace

std::optional<std::uint32_t> parent_pid_of(std::uint32_t pid) {
  for (const Listed& listed : list_processes()) {
    if (listed.pid == pid) return listed.parent;
  }
  return std::nullopt;
}

std::vector<std::uint32_t> descendants(std::uint32_t pid) {
  std::vector<std::uint32_t> found;
  for (const PinnedProcess& pinned : pin_descendants(pid)) found.push_back(pinned.pid());
  return found;
}

Result<void> PinnedProcess::kill() {
  return end_process(process_);
}

Result<void> PinnedProcess::terminate() {
  return end_process(process_);
}

bool PinnedProcess::has_exited() const {
  return !process_ || has_ended(process_.raw());
}

std::vector<PinnedProcess> pin_descendants(std::uint32_t pid) {
  std::vector<PinnedProcess> pinned;
  const std::vector<Listed> listed = list_processes();
  // The root's creation time, when it can be read, rules out the children
  // of an earlier process that had its id.
  std::optional<std::uint64_t> root_created;
  if (Handle root{::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)}) {
    root_created = creation_time(root.raw());
  }
  std::deque<std::pair<DWORD, std::optional<std::uint64_t>>> queue{{pid, root_created}};
  while (!queue.empty()) {
    const auto [parent, parent_created] = queue.front();
    queue.pop_front();
    for (const Listed& entry : listed) {
      if (entry.parent != parent || entry.pid == pid || entry.pid == 0) continue;
      if (std::any_of(pinned.begin(), pinned.end(),
                      [&](const PinnedProcess& p) { return p.pid() == entry.pid; })) {
        continue;
      }
      Handle process(::OpenProcess(
          PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.pid));
      if (!process) continue;
      // The handle names whatever process had the id when it was opened: it
      // is the listed child only if it names the parent as its creator, was
      // created no earlier than the parent, and is still alive.
      const auto created = creation_time(process.raw());
      if (creator_of(process.raw()) != parent) continue;
      if (parent_created && (!created || *created < *parent_created)) continue;
      if (has_ended(process.raw())) continue;
      PinnedProcess found;
      found.pid_ = entry.pid;
      found.process_ = std::move(process);
      pinned.push_back(std::move(found));
      queue.emplace_back(entry.pid, created);
    }
  }
  return pinned;
}

bool wait_all_exited(const std::vector<PinnedProcess>& processes,
                     std::chrono::steady_clock::time_point deadline) {
  std::vector<HANDLE> waiting;
  for (const PinnedProcess& process : processes) {
    if (process.process_) waiting.push_back(process.process_.raw());
  }
  // One wait takes at most MAXIMUM_WAIT_OBJECTS (64) handles.
  for (std::size_t first = 0; first < waiting.size(); first += MAXIMUM_WAIT_OBJECTS) {
    const std::size_t count = std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, waiting.size() - first);
    const auto now = std::chrono::steady_clock::now();
    const auto left =
        now >= deadline ? 0 : std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const DWORD waited =
        ::WaitForMultipleObjects(static_cast<DWORD>(count), waiting.data() + first, TRUE,
                                 static_cast<DWORD>(std::min<std::int64_t>(left, INFINITE - 1)));
    if (waited >= WAIT_OBJECT_0 + count) return false;
  }
  return true;
}

}  // namespace orvo::platform::os
