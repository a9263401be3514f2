// Child processes on Windows: each is started suspended with an explicit
// handle list and a UTF-16 environment block, put in its job when it has one,
// then resumed, so that nothing it starts can run outside that job.
//
// What differs from POSIX, and why:
// - A process ends with an exit code only; kill() and end_tree() end it
//   with exit code 1.
// - Nothing is reaped: a process handle keeps the id from being given to
//   another process. wait() only marks the Child as reaped.
// - own_tree puts the child in a job object of its own; end_tree ends the
//   job, so every process in it ends, those started detached too.
// - ends_with_us puts the child in a job that ends everything in it when its
//   last handle closes; a second handle stays in a process-wide cell for as
//   long as the job holds a process, so releasing the Child ends nothing,
//   and the system closes that handle when this process dies. Without
//   own_tree, only the child itself is tied (its own children break away
//   from the job silently), as the parent-death signal ties only the child
//   on Linux.
// - A detached program needs no intermediate (Windows has no zombies): it
//   is started on its own, without a console, and the returned Child reads
//   as an intermediate that has already ended with 0.

#include "platform/os/process.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/error.hpp"
#include "platform/os/system.hpp"
#include "platform/os/windows/command_line.hpp"
#include "platform/os/windows/error_text.hpp"
#include "platform/os/windows/exit_code.hpp"
#include "platform/os/windows/launch.hpp"
#include "platform/os/windows/wide.hpp"

namespace orvo::platform::os {
namespace {

// The exit code a process ended by kill() or end_tree() reports.
constexpr UINT kKilledExitCode = 1;

bool has_separator(const std::wstring& path) {
  return path.find_first_of(L"\\/") != std::wstring::npos || (path.size() >= 2 && path[1] == L':');
}

std::optional<ExitStatus> exit_status_of(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return std::nullopt;
  ExitStatus status;
  status.code = static_cast<int>(code);
  return status;
}

DWORD milliseconds_for_wait(std::chrono::milliseconds timeout) {
  const auto count = std::clamp<std::int64_t>(timeout.count(), 0, INFINITE - 1);
  return static_cast<DWORD>(count);
}

Handle open_null_device() {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  return Handle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A job for the child: kill-on-close when the child is tied to us, and with
// silent breakaway when only the child itself is tied.
Result<Handle> make_job(bool tie, bool whole_tree) {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return Err{last_os_error_text()};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (tie) limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!whole_tree) limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (limits.BasicLimitInformation.LimitFlags != 0 &&
      !::SetInformationJobObject(job.raw(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return Err{last_os_error_text()};
  }
  return job;
}

}  // namespace

std::string ExitStatus::text() const {
  if (code) return windows::exit_status_text(static_cast<std::uint32_t>(*code));
  return ending;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      process_(std::move(other.process_)),
      tree_(std::move(other.tree_)),
      lifeline_(std::move(other.lifeline_)),
      status_(std::exchange(other.status_, std::nullopt)),
      reaped_(std::exchange(other.reaped_, false)),
      tree_head_(std::exchange(other.tree_head_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, 0);
    process_ = std::move(other.process_);
    tree_ = std::move(other.tree_);
    lifeline_ = std::move(other.lifeline_);
    status_ = std::exchange(other.status_, std::nullopt);
    reaped_ = std::exchange(other.reaped_, false);
    tree_head_ = std::exchange(other.tree_head_, false);
  }
  return *this;
}

Child::~Child() = default;

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (!process_) return Err{os_error_text(ERROR_INVALID_HANDLE)};
  const DWORD waited = ::WaitForSingleObject(process_.raw(), 0);
  if (waited == WAIT_TIMEOUT) return std::optional<ExitStatus>();
  if (waited != WAIT_OBJECT_0) return Err{last_os_error_text()};
  status_ = exit_status_of(process_.raw());
  if (!status_) return Err{last_os_error_text()};
  return status_;
}

Result<void> Child::kill() {
  if (!process_ || reaped_) return Err{os_error_text(ERROR_INVALID_HANDLE)};
  if (::TerminateProcess(process_.raw(), kKilledExitCode)) return {};
  const DWORD error = ::GetLastError();
  // One that has already exited is ended, as a POSIX zombie is.
  if (::WaitForSingleObject(process_.raw(), 0) == WAIT_OBJECT_0) return {};
  return Err{os_error_text(static_cast<int>(error))};
}

Result<void> Child::end_tree() {
  if (!tree_head_ || !tree_ || reaped_) return Err{os_error_text(ERROR_INVALID_HANDLE)};
  if (!::TerminateJobObject(tree_.raw(), kKilledExitCode)) return Err{last_os_error_text()};
  return {};
}

Result<ExitStatus> Child::wait() {
  if (reaped_ && status_) return *status_;
  if (!process_) return Err{os_error_text(ERROR_INVALID_HANDLE)};
  if (::WaitForSingleObject(process_.raw(), INFINITE) != WAIT_OBJECT_0) {
    return Err{last_os_error_text()};
  }
  status_ = exit_status_of(process_.raw());
  if (!status_) return Err{last_os_error_text()};
  reaped_ = true;
  return *status_;
}

Result<bool> ExitWatch::wait_exited(std::chrono::milliseconds timeout) const {
  if (!process_) return Err{os_error_text(ERROR_INVALID_HANDLE)};
  const DWORD waited = ::WaitForSingleObject(process_.raw(), milliseconds_for_wait(timeout));
  if (waited == WAIT_OBJECT_0) return true;
  if (waited == WAIT_TIMEOUT) return false;
  return Err{last_os_error_text()};
}

Result<ExitWatch> Child::exit_watch() const {
  if (!process_ || reaped_) return Err{os_error_text(ERROR_INVALID_HANDLE)};
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, process_.raw(), self, &copy, SYNCHRONIZE, FALSE, 0)) {
    return Err{last_os_error_text()};
  }
  ExitWatch watch;
  watch.process_ = Handle(copy);
  return watch;
}

Result<Child> spawn(const ProcessOptions& options) {
  std::filesystem::path program = options.program;
  if (program.wstring().empty()) return Err{"program not found"};
  if (!has_separator(program.wstring())) {
    auto name = windows::to_utf8(program.wstring());
    if (!name) return Err{"program not found"};
    auto found = find_program(*name);
    if (!found) return Err{found.error()};
    program = std::move(found.value());
  }
  auto program_text = windows::to_utf8(program.wstring());
  if (!program_text) return Err{"program not found"};
  auto command_line =
      windows::to_wide(windows::join_windows_command_line(*program_text, options.args));
  if (!command_line) return Err{"a process argument is not valid UTF-8"};

  windows::EnvChanges changes = options.env;
  for (const auto& [name, value] : changes) {
    if (!windows::to_wide(name) || (value && !windows::to_wide(*value))) {
      return Err{"a process environment variable is not valid UTF-8"};
    }
  }
  const bool detached = options.detached;
  const bool tie = options.ends_with_us && !detached;
  const bool own_tree = options.own_tree && !detached;

  Handle lifeline_read;
  Handle lifeline_write;
  if (!options.lifeline_env.empty() && !detached) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return Err{last_os_error_text()};
    lifeline_read = Handle(read_end);
    lifeline_write = Handle(write_end);
    changes.emplace_back(options.lifeline_env, "3");
  }

  windows::Launch launch;
  launch.application = program.wstring();
  launch.command_line = std::move(*command_line);
  launch.environment = windows::environment_block(changes);
  if (options.cwd) launch.cwd = options.cwd->wstring();
  Handle null_device;
  const StdioTarget* streams[3] = {&options.stdin_from, &options.stdout_to, &options.stderr_to};
  const DWORD standard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    const StdioTarget& target = *streams[i];
    if (target.kind == StdioTarget::Kind::Null) {
      if (!null_device) null_device = open_null_device();
      if (!null_device) return Err{last_os_error_text()};
      launch.stdio[i] = null_device.raw();
    } else if (target.kind == StdioTarget::Kind::File && target.file != nullptr) {
      launch.stdio[i] = target.file->raw();
    } else {
      launch.stdio[i] = ::GetStdHandle(standard[i]);
    }
  }
  launch.descriptor3 = lifeline_read.raw();
  // No console window for a console program (the server); a detached one
  // gets no console at all.
  launch.flags = detached ? (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP)
                          : (CREATE_NO_WINDOW | CREATE_SUSPENDED);

  Handle job;
  if (own_tree || tie) {
    auto made = make_job(tie, own_tree);
    if (!made) return Err{made.error()};
    job = std::move(made.value());
  }

  auto created = windows::create_process(launch);
  if (!created) return Err{created.error()};
  Handle process(created->hProcess);
  Handle thread(created->hThread);

  Child child;
  child.pid_ = static_cast<std::uint32_t>(created->dwProcessId);
  if (detached) {
    windows::note_detached(process.raw());
    child.status_ = ExitStatus{};
    child.reaped_ = true;
    return child;
  }
  auto abandon = [&](DWORD error) -> Err {
    (void)::TerminateProcess(process.raw(), kKilledExitCode);
    return Err{os_error_text(static_cast<int>(error))};
  };
  if (job) {
    if (!::AssignProcessToJobObject(job.raw(), process.raw())) return abandon(::GetLastError());
    if (tie && !windows::hold_job_while_alive(job.raw())) return abandon(::GetLastError());
  }
  if (::ResumeThread(thread.raw()) == static_cast<DWORD>(-1)) return abandon(::GetLastError());

  child.process_ = std::move(process);
  child.tree_ = std::move(job);
  child.tree_head_ = own_tree;
  child.lifeline_ = std::move(lifeline_write);
  return child;
}

std::size_t end_children(std::chrono::milliseconds bound) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::uint32_t> detached = windows::running_detached();
  // Children only: the descendants of our children are theirs to end.
  std::vector<PinnedProcess> children;
  for (PinnedProcess& pinned : pin_descendants(current_pid())) {
    if (std::find(detached.begin(), detached.end(), pinned.pid()) != detached.end()) continue;
    if (parent_pid_of(pinned.pid()) == current_pid()) children.push_back(std::move(pinned));
  }
  // terminate() is kill() here, so the second round only retries.
  for (PinnedProcess& child : children) (void)child.terminate();
  if (!wait_all_exited(children, start + bound / 2)) {
    for (PinnedProcess& child : children) {
      if (!child.has_exited()) (void)child.kill();
    }
    (void)wait_all_exited(children, start + bound);
  }
  std::size_t alive = 0;
  for (const PinnedProcess& child : children) alive += child.has_exited() ? 0 : 1;
  return alive;
}

Result<Handle> duplicate(const Handle& file) {
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, file.raw(), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return Err{last_os_error_text()};
  }
  return Handle(copy);
}

}  // namespace orvo::platform::os
