#pragma once
// Child processes, and pinned references to processes that are not ours.
//
// Every signal goes through a pidfd where the kernel offers one, so a pid that
// was recycled after its process ended is never signalled.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/fs.hpp"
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

// "SIGKILL" for 9; "SIG<number>" when the system has no name for it.
std::string signal_name(int signal);

struct ProcessOptions {
  std::filesystem::path program;             // a path, or a bare name looked up with find_program
  std::vector<std::string> args;             // without the program itself
  std::optional<std::filesystem::path> cwd;  // nullopt: inherit
  // Applied in order to the inherited environment: set (value) or unset (nullopt).
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // The child gets descriptors 0 to 2 and the lifeline (3), nothing else of
  // this process's: every other descriptor closes at the exec.
  int stdout_fd = -1;  // -1: inherit
  int stderr_fd = -1;  // -1: inherit
  bool null_stdin = true;
  bool own_process_group = false;  // the child leads a new process group
  // The child is told of this process's death, even while this process waits
  // unreaped or after its pid went to another process: it inherits, as
  // descriptor 3, the read end of a pipe whose write end only the Child
  // handle holds (it reads end-of-file once this process is gone or the
  // handle is released), and the descriptor's number is set in this
  // environment variable. Empty: no pipe.
  std::string lifeline_env;
  // SIGKILL to the child when this process ends, whichever thread spawns
  // it. The kernel ties the signal to the thread that forks, so a spawn from
  // any thread but the main one is handed to a thread that lives as long as
  // the process and forks there.
  bool kill_on_parent_death = false;
  // The program runs as a grandchild in a session of its own, never as our
  // child: a short-lived intermediate starts it and exits at once, and the
  // returned Child is that intermediate (reap it; it ends by itself). For
  // programs that open something for the user, which this process neither
  // waits for nor ends (end_children leaves them alone). The lifeline and
  // the parent-death signal are not given to a detached program.
  bool detached = false;
};

// Waits for a child's exit from another thread while its Child stays where
// it is (behind a lock, say): it never reaps, so the pid stays the child's.
// Move-only; releasing it closes its own handle only.
class ExitWatch {
 public:
  ExitWatch() = default;
  ExitWatch(ExitWatch&& other) noexcept;
  ExitWatch& operator=(ExitWatch&& other) noexcept;
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
  ~ExitWatch();

  // True as soon as the process has exited, false when the time-out passed
  // first; Err with the os error text when the wait fails.
  Result<bool> wait_exited(std::chrono::milliseconds timeout) const;

 private:
  friend class Child;
  int pidfd_ = -1;
};

// A started child. Move-only. Releasing it closes our handles only: it
// neither kills nor waits (reap with wait() on a thread of its own). A child
// started with a lifeline reads end-of-file on it then.
//
// try_wait() reports an exit without reaping, so the child stays a zombie
// until wait(): its pid (and its process-group id) cannot be given to another
// process before then.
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
  // SIGKILL to the process group this child leads (own_process_group). Fails
  // when the child does not lead one or has already been reaped.
  Result<void> kill_group();
  // Blocks until the process has exited, and reaps it.
  Result<ExitStatus> wait();
  // A watch of this child's exit for another thread; Err when the system
  // gives no process handle to wait on (or the child was reaped).
  Result<ExitWatch> exit_watch() const;

 private:
  friend Result<Child> spawn(const ProcessOptions& options);
  void close_handles();
  std::uint32_t pid_ = 0;
  int pidfd_ = -1;
  int lifeline_fd_ = -1;  // the pipe's write end (lifeline_env)
  std::optional<ExitStatus> status_;
  bool reaped_ = false;
  bool group_leader_ = false;
};

// Starts the program; Err: "program not found" or the os error text.
Result<Child> spawn(const ProcessOptions& options);

// The executable's folder, then each absolute PATH entry; empty and relative
// entries are skipped, so the current folder is never searched.
// Err("program not found") when none holds an executable file of that name.
Result<std::filesystem::path> find_program(std::string_view name);

// The candidates of a PATH search for name, in order: each absolute entry of
// PATH joined with name (empty and relative entries are skipped).
std::vector<std::filesystem::path> path_candidates(std::string_view name);

// A regular file (links followed) that this process may execute.
bool is_executable_file(const std::filesystem::path& path);

// Every live descendant of pid (children, grandchildren, ...), found through
// /proc/<pid>/task/*/children.
std::vector<std::uint32_t> descendants(std::uint32_t pid);

// A process that is not necessarily our child, held through a pidfd. Releasing
// it closes the pidfd only.
class PinnedProcess {
 public:
  PinnedProcess() = default;
  PinnedProcess(PinnedProcess&& other) noexcept;
  PinnedProcess& operator=(PinnedProcess&& other) noexcept;
  PinnedProcess(const PinnedProcess&) = delete;
  PinnedProcess& operator=(const PinnedProcess&) = delete;
  ~PinnedProcess();

  std::uint32_t pid() const { return pid_; }
  // SIGKILL; fails (ignorably) when the process has already ended.
  Result<void> kill();
  // SIGTERM, likewise.
  Result<void> terminate();
  // True once the process has ended (it may still wait to be reaped).
  bool has_exited() const;

 private:
  friend std::vector<PinnedProcess> pin_descendants(std::uint32_t pid);
  friend bool wait_all_exited(const std::vector<PinnedProcess>& processes,
                              std::chrono::steady_clock::time_point deadline);
  std::uint32_t pid_ = 0;
  int pidfd_ = -1;
};

// The parent of pid as /proc gives it; nullopt when it cannot be read.
std::optional<std::uint32_t> parent_pid_of(std::uint32_t pid);

// Pins every live descendant of pid, parents before their children. A pid is
// kept only when, after its pidfd was opened, its parent is still the pinned
// parent and the process is still alive, so every entry is a true descendant.
std::vector<PinnedProcess> pin_descendants(std::uint32_t pid);

// Waits until every process has ended or the deadline passes; true when all
// have ended.
bool wait_all_exited(const std::vector<PinnedProcess>& processes,
                     std::chrono::steady_clock::time_point deadline);

// Before this process replaces itself (exec): asks every child to end
// (SIGTERM), kills those still there after half the bound (SIGKILL), and
// reaps each as it ends, so none is left as a zombie of the new image.
// Answers how many children were still alive at the bound (left as they are).
std::size_t end_children(std::chrono::milliseconds bound);

// dup(2) with close-on-exec; Err is the os error text.
Result<Fd> duplicate_fd(int fd);

}  // namespace orvo::platform::os
