#include "platform/os/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
// This glibc's header lacks the C-linkage guard.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/error.hpp"
#include "platform/os/system.hpp"

extern char** environ;

namespace orvo::platform::os {
namespace {

std::optional<ExitStatus> status_from(const siginfo_t& info) {
  if (info.si_pid == 0) return std::nullopt;
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signaled = true;
    status.signal = info.si_status;
  }
  return status;
}

// waitid on the pidfd when there is one; on the pid otherwise, which is safe
// for our own child as long as it has not been reaped.
int wait_on(std::uint32_t pid, int pidfd, siginfo_t& info, int flags) {
  std::memset(&info, 0, sizeof info);
  for (;;) {
    const int rc = pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, flags)
                              : ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
    if (rc == 0 || errno != EINTR) return rc;
  }
}

// The inherited environment with the changes applied in order; names compare
// exactly, as the system does.
std::vector<std::string> build_environment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : changes) {
    const std::string prefix = name + "=";
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
    if (value) entries.push_back(prefix + *value);
  }
  return entries;
}

struct SpawnAttributes {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  bool attr_ready = false;
  bool actions_ready = false;
  ~SpawnAttributes() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::string signal_name(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  if (abbrev == nullptr) return "SIG" + std::to_string(signal);
  return std::string("SIG") + abbrev;
}

std::string ExitStatus::text() const {
  if (signaled) return "signal: " + std::to_string(signal) + " (" + signal_name(signal) + ")";
  return "exit code: " + std::to_string(code);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      reaped_(std::exchange(other.reaped_, false)),
      group_leader_(std::exchange(other.group_leader_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    close_handles();
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::exchange(other.pidfd_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    reaped_ = std::exchange(other.reaped_, false);
    group_leader_ = std::exchange(other.group_leader_, false);
  }
  return *this;
}

Child::~Child() {
  close_handles();
}

void Child::close_handles() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (pid_ == 0) return Err{os_error_text(ECHILD)};
  siginfo_t info;
  // WNOWAIT leaves the zombie in place; wait() reaps it.
  if (wait_on(pid_, pidfd_, info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return Err{last_os_error_text()};
  }
  status_ = status_from(info);
  return status_;
}

Result<void> Child::kill() {
  if (pid_ == 0 || reaped_) return Err{os_error_text(ESRCH)};
  const int rc = pidfd_ >= 0 ? ::pidfd_send_signal(pidfd_, SIGKILL, nullptr, 0)
                             : ::kill(static_cast<pid_t>(pid_), SIGKILL);
  if (rc != 0) return Err{last_os_error_text()};
  return {};
}

Result<void> Child::kill_group() {
  // Unreaped, the child still holds its pid, so no other group can have it.
  if (pid_ == 0 || reaped_ || !group_leader_) return Err{os_error_text(ESRCH)};
  if (::kill(-static_cast<pid_t>(pid_), SIGKILL) != 0) return Err{last_os_error_text()};
  return {};
}

Result<ExitStatus> Child::wait() {
  if (reaped_ && status_) return *status_;
  if (pid_ == 0) return Err{os_error_text(ECHILD)};
  siginfo_t info;
  if (wait_on(pid_, pidfd_, info, WEXITED) != 0) return Err{last_os_error_text()};
  reaped_ = true;
  status_ = status_from(info);
  if (!status_) return Err{os_error_text(ECHILD)};
  return *status_;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::filesystem::path> path_candidates(std::string_view name) {
  std::vector<std::filesystem::path> candidates;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return candidates;
  std::string_view rest(path);
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      candidates.push_back(std::filesystem::path(entry) / name);
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return candidates;
}

Result<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return Err{"program not found"};
  if (auto exe_dir = executable_dir()) {
    auto candidate = exe_dir.value() / name;
    if (is_executable_file(candidate)) return candidate;
  }
  for (auto& candidate : path_candidates(name)) {
    if (is_executable_file(candidate)) return std::move(candidate);
  }
  return Err{"program not found"};
}

Result<Child> spawn(const ProcessOptions& options) {
  std::filesystem::path program = options.program;
  if (!program.native().empty() && program.native().find('/') == std::string::npos) {
    auto found = find_program(program.native());
    if (!found) return Err{found.error()};
    program = std::move(found.value());
  }

  SpawnAttributes sa;
  auto fail = [](int code) { return Err{os_error_text(code)}; };
  if (int rc = posix_spawnattr_init(&sa.attr); rc != 0) return fail(rc);
  sa.attr_ready = true;
  if (int rc = posix_spawn_file_actions_init(&sa.actions); rc != 0) return fail(rc);
  sa.actions_ready = true;

  // The child starts with no blocked signals and default dispositions,
  // whatever the threads of the shell have set for themselves.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  if (int rc = posix_spawnattr_setsigmask(&sa.attr, &none); rc != 0) return fail(rc);
  if (int rc = posix_spawnattr_setsigdefault(&sa.attr, &all); rc != 0) return fail(rc);
  if (options.own_process_group) {
    if (int rc = posix_spawnattr_setpgroup(&sa.attr, 0); rc != 0) return fail(rc);
  }
  if (int rc = posix_spawnattr_setflags(&sa.attr, flags); rc != 0) return fail(rc);

  if (options.null_stdin) {
    if (int rc = posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
        rc != 0) {
      return fail(rc);
    }
  }
  if (options.stdout_fd >= 0) {
    if (int rc = posix_spawn_file_actions_adddup2(&sa.actions, options.stdout_fd, 1); rc != 0) {
      return fail(rc);
    }
  }
  if (options.stderr_fd >= 0) {
    if (int rc = posix_spawn_file_actions_adddup2(&sa.actions, options.stderr_fd, 2); rc != 0) {
      return fail(rc);
    }
  }
  if (options.cwd) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&sa.actions, options.cwd->c_str()); rc != 0) {
      return fail(rc);
    }
  }

  std::vector<std::string> argv_text;
  argv_text.push_back(program.native());
  for (const auto& arg : options.args) argv_text.push_back(arg);
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = build_environment(options.env);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  if (int rc =
          ::posix_spawn(&pid, program.c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
      rc != 0) {
    return fail(rc);
  }
  Child child;
  child.pid_ = static_cast<std::uint32_t>(pid);
  child.group_leader_ = options.own_process_group;
  // The child stays unreaped until wait(), so its pid cannot be recycled
  // before the pidfd is open. Without pidfd support the pid serves alone.
  child.pidfd_ = ::pidfd_open(pid, 0);
  return child;
}

Result<Fd> duplicate_fd(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Err{last_os_error_text()};
  return Fd(copy);
}

}  // namespace orvo::platform::os
