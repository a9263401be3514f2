#pragma once
// Child processes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace orvo::platform::os {

struct ExitStatus {
  bool signaled = false;
  int code = 0;    // exit code when !signaled
  int signal = 0;  // signal number when signaled
  // "exit code: {}" in decimal, or "signal: {} ({})" with the number and name,
  // e.g. "signal: 9 (SIGKILL)".
  std::string text() const;
};

struct ProcessOptions {
  std::filesystem::path program;  // a path, or a bare name looked up with find_program
  std::vector<std::string> args;  // without the program itself
  std::optional<std::filesystem::path> cwd;  // nullopt: inherit
  // Applied in order to the inherited environment: set (value) or unset (nullopt).
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  int stdout_fd = -1;  // -1: inherit
  int stderr_fd = -1;  // -1: inherit
  bool null_stdin = true;
  bool own_process_group = false;  // the child leads a new process group
};

// A started child. Move-only. Releasing it closes our handles only: it
// neither kills nor waits (reap with wait() on a thread of its own).
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  std::uint32_t pid() const { return pid_; }
  // nullopt while running; Err with the os error text when the query fails.
  Result<std::optional<ExitStatus>> try_wait();
  // SIGKILL to the process; fails when it has already been reaped.
  Result<void> kill();
  // Blocks until the process has exited.
  Result<ExitStatus> wait();

 private:
  friend Result<Child> spawn(const ProcessOptions& options);
  std::uint32_t pid_ = 0;
  int pidfd_ = -1;
  std::optional<ExitStatus> status_;
};

// Starts the program; Err: "program not found" or the os error text.
Result<Child> spawn(const ProcessOptions& options);

// The executable's folder, then each absolute PATH entry; empty and relative
// entries are skipped, so the current folder is never searched.
// Err("program not found") when none holds an executable file of that name.
Result<std::filesystem::path> find_program(std::string_view name);

// Every live descendant of pid (children, grandchildren, ...), found through
// /proc/<pid>/task/*/children.
std::vector<std::uint32_t> descendants(std::uint32_t pid);

}  // namespace orvo::platform::os
