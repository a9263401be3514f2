#pragma once
// Child processes, the trees they start, and pinned references to processes
// that are not ours.
//
// A process is held through a handle of its own where the system offers one,
// so an id that was given to another process after the first one ended is
// never acted on.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/fs.hpp"
#include "platform/os/handle.hpp"
#include "platform/result.hpp"

namespace orvo::platform::os {

// How a process ended: with an exit code, or in a way only its platform can
// describe (a signal on POSIX).
struct ExitStatus {
  // The exit code; nullopt when the process ended otherwise.
  std::optional<int> code = 0;
  // That other ending as the platform describes it (on POSIX "signal: {} ({})"
  // with the signal's number and name).
  std::string ending;
  // "exit code: {}" in decimal, else the ending.
  std::string text() const;
};

// Where one of a child's standard streams goes.
struct StdioTarget {
  enum class Kind { Inherit, Null, File };
  Kind kind = Kind::Inherit;
  const Handle* file = nullptr;  // Kind::File: ours, it stays ours

  static StdioTarget inherit() { return {}; }
  static StdioTarget null() { return {Kind::Null, nullptr}; }
  // The handle must stay open until spawn() has returned.
  static StdioTarget to(const Handle& file) { return {Kind::File, &file}; }
};

// The suffix of an executable's file name on this platform.
#if defined(_WIN32)
inline constexpr std::string_view kExecutableSuffix = ".exe";
#else
inline constexpr std::string_view kExecutableSuffix = "";
#endif

// The file name of the program called stem on this platform: "node" here,
// "node.exe" on Windows.
inline std::string executable_file_name(std::string_view stem) {
  return std::string(stem) + std::string(kExecutableSuffix);
}

struct ProcessOptions {
  std::filesystem::path program;             // a path, or a bare name looked up with find_program
  std::vector<std::string> args;             // without the program itself
  std::optional<std::filesystem::path> cwd;  // nullopt: inherit
  // Applied in order to the inherited environment: set (value) or unset (nullopt).
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // The child gets its three standard streams and the lifeline, no other
  // handle of this process's.
  StdioTarget stdin_from = StdioTarget::null();
  StdioTarget stdout_to;
  StdioTarget stderr_to;
  // The child heads a process tree of its own (a process group on POSIX),
  // which Child::end_tree ends as a whole.
  bool own_tree = false;
  // The child is told of this process's death, even while this process waits
  // unreaped or after its id went to another process: it inherits the read
  // end of a pipe whose write end only the Child holds (it reads end-of-file
  // once this process is gone or the Child is released), and finds the
  // inherited handle's name in this environment variable (on POSIX the
  // descriptor number, 3). Empty: no lifeline.
  std::string lifeline_env;
  // The child is ended when this process ends, whichever thread spawns it.
  // (On Linux the kernel ties the parent-death signal to the thread that
  // forks, so a spawn from any thread but the main one is handed to a thread
  // that lives as long as the process and forks there.)
  bool ends_with_us = false;
  // The program runs on its own, never as our child: a short-lived
  // intermediate starts it and exits at once, and the returned Child is
  // that intermediate (reap it; it ends by itself). For programs that open
  // something for the user, which this process neither waits for nor ends
  // (end_children leaves them alone). A detached program gets neither the
  // lifeline nor ends_with_us.
  bool detached = false;
};

// Waits for a child's exit from another thread while its Child stays where
// it is (behind a lock, say): it never reaps, so the pid stays the child's.
// Move-only; releasing it closes its own handle only.
class ExitWatch {
 public:
  // True as soon as the process has exited, false when the time-out passed
  // first; Err with the os error text when the wait fails.
  Result<bool> wait_exited(std::chrono::milliseconds timeout) const;

 private:
  friend class Child;
  Handle process_;  // a second handle of the child's process
};

// A started child. Move-only. Releasing it closes our handles only: it
// neither ends nor waits (reap with wait() on a thread of its own). A child
// started with a lifeline reads end-of-file on it then.
//
// try_wait() reports an exit without reaping, so the child stays in the
// process table until wait(): its id (and its tree's) cannot be given to
// another process before then.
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
  // Ends the process at once (it cannot refuse); fails when it has already
  // been reaped.
  Result<void> kill();
  // Ends at once every process of the tree this child heads (own_tree).
  // Fails when the child heads none or has already been reaped.
  Result<void> end_tree();
  // Blocks until the process has exited, and reaps it.
  Result<ExitStatus> wait();
  // A watch of this child's exit for another thread; Err when the system
  // gives no process handle to wait on (or the child was reaped).
  Result<ExitWatch> exit_watch() const;

 private:
  friend Result<Child> spawn(const ProcessOptions& options);
  std::uint32_t pid_ = 0;
  // The platform's own handles of the child: on Linux a process handle
  // (none on a kernel without them) and no tree handle, on Windows the
  // process and its job.
  Handle process_;
  Handle tree_;
  Handle lifeline_;  // the pipe's write end (lifeline_env)
  std::optional<ExitStatus> status_;
  bool reaped_ = false;
  bool tree_head_ = false;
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

// Every live descendant of pid (children, grandchildren, ...).
std::vector<std::uint32_t> descendants(std::uint32_t pid);

// A process that is not necessarily our child, held through a handle of its
// own. Releasing it closes that handle only.
class PinnedProcess {
 public:
  std::uint32_t pid() const { return pid_; }
  // Ends the process at once; fails (ignorably) when it has already ended.
  Result<void> kill();
  // Asks the process to end, likewise.
  Result<void> terminate();
  // True once the process has ended (it may still wait to be reaped).
  bool has_exited() const;

 private:
  friend std::vector<PinnedProcess> pin_descendants(std::uint32_t pid);
  friend bool wait_all_exited(const std::vector<PinnedProcess>& processes,
                              std::chrono::steady_clock::time_point deadline);
  std::uint32_t pid_ = 0;
  Handle process_;  // the platform's handle of the process
};

// The parent of pid as the system lists it; nullopt when it cannot be read.
std::optional<std::uint32_t> parent_pid_of(std::uint32_t pid);

// Pins every live descendant of pid, parents before their children. A
// process is kept only when, after it was pinned, its parent is still the
// pinned parent and it is still alive, so every entry is a true descendant.
std::vector<PinnedProcess> pin_descendants(std::uint32_t pid);

// Waits until every process has ended or the deadline passes; true when all
// have ended.
bool wait_all_exited(const std::vector<PinnedProcess>& processes,
                     std::chrono::steady_clock::time_point deadline);

// Before this process replaces itself: asks every child to end, ends those
// still there after half the bound at once, and reaps each as it ends, so
// none is left behind for the new image. Answers how many children were
// still alive at the bound (left as they are).
std::size_t end_children(std::chrono::milliseconds bound);

// A second handle of the same open file, not inherited by children unless
// handed to them; Err is the os error text.
Result<Handle> duplicate(const Handle& file);

}  // namespace orvo::platform::os
