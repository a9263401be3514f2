#pragma once
// How the Windows layer starts a process: the environment block, the handle
// list and the C runtime's inherited descriptors, shared by spawn() and
// replace_image(). Windows-only.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace orvo::platform::os::windows {

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// This process's environment with the changes applied in order (set or
// unset, names compared without case), as the UTF-16 block that
// CREATE_UNICODE_ENVIRONMENT takes: sorted by name, each entry ending with a
// NUL, the whole ending with one more. Entries that are not valid UTF-16 pass
// through unchanged unless a change names them.
std::vector<wchar_t> environment_block(const EnvChanges& changes);

// What one CreateProcessW call gets.
struct Launch {
  std::wstring application;  // the program's full path: nothing is searched
  std::wstring command_line;
  std::vector<wchar_t> environment;  // empty: this process's own
  std::optional<std::wstring> cwd;
  // The child's standard handles, ours: each is duplicated into an
  // inheritable copy for the call only. Null: the child has none.
  HANDLE stdio[3] = {nullptr, nullptr, nullptr};
  // Handed to the child as the C runtime's descriptor 3 (null: none).
  HANDLE descriptor3 = nullptr;
  DWORD flags = 0;  // creation flags besides CREATE_UNICODE_ENVIRONMENT
};

// Starts the process; only the handles named in the launch reach it, even
// while another thread starts one. Err is the os error text.
Result<PROCESS_INFORMATION> create_process(const Launch& launch);

// Process-wide cells of the layer.
// Keeps a second handle of a kill-on-close job for as long as the job holds
// a process, so that releasing the Child does not end the tree; the system
// closes the last one when this process dies, and the tree dies with it.
// False (GetLastError) when no second handle can be had.
bool hold_job_while_alive(HANDLE job);
// Notes a detached program (a handle of its own is kept while it runs), so
// that end_children leaves it alone.
void note_detached(HANDLE process);
// The ids of the detached programs that are still running.
std::vector<std::uint32_t> running_detached();

}  // namespace orvo::platform::os::windows
