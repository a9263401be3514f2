#include "platform/os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
// This glibc's header lacks the C-linkage guard.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/error.hpp"
#include "platform/os/posix/signals.hpp"
#include "platform/os/system.hpp"

extern char** environ;

namespace orvo::platform::os {
namespace {

std::optional<ExitStatus> status_from(const siginfo_t& info) {
  if (info.si_pid == 0) return std::nullopt;
  if (info.si_code == CLD_EXITED) {
    ExitStatus status;
    status.code = info.si_status;
    return status;
  }
  return posix::ended_by_signal(info.si_status);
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

// Everything the forked child needs, prepared before the fork: between fork
// and exec the child may only make async-signal-safe calls (the parent has
// other threads, whose locks the child inherits taken).
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  bool own_process_group = false;
  bool kill_on_parent_death = false;
  bool detached = false;
  pid_t parent = 0;
  // Descriptors to place at 0 to 3 (-1: leave as inherited); stdin may be
  // the null device instead.
  int targets[4] = {-1, -1, -1, -1};
  bool null_stdin = true;
  int report_fd = -1;  // exec failure: errno is written here
  // Where the descriptor scan of a kernel without close_range stops.
  int descriptor_limit = 1024;
};

// The soft limit on open descriptors: no descriptor of this process lies at
// or above it, unless the limit was lowered after it was opened.
int descriptor_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return limit.rlim_cur > static_cast<rlim_t>(INT_MAX) ? INT_MAX : static_cast<int>(limit.rlim_cur);
}

[[noreturn]] void child_fail(int report_fd) {
  const int code = errno;
  (void)!::write(report_fd, &code, sizeof code);
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  // Default dispositions for every signal; the mask is still all-blocked
  // from the parent, so nothing is delivered meanwhile.
  for (int number = 1; number < NSIG; ++number) {
    if (number == SIGKILL || number == SIGSTOP) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(number, &action, nullptr);
  }
  if (plan.own_process_group && ::setpgid(0, 0) != 0) child_fail(plan.report_fd);
  if (plan.kill_on_parent_death) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(plan.report_fd);
    // The parent may have died before the signal was armed.
    if (::getppid() != plan.parent) ::_exit(127);
  }
  // Move every source above the targets first, so one target never
  // overwrites another's source.
  int sources[4] = {-1, -1, -1, -1};
  for (int target = 0; target <= 3; ++target) {
    if (plan.targets[target] < 0) continue;
    sources[target] = ::fcntl(plan.targets[target], F_DUPFD_CLOEXEC, 10);
    if (sources[target] < 0) child_fail(plan.report_fd);
  }
  if (plan.null_stdin) {
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0) child_fail(plan.report_fd);
  }
  for (int target = 0; target <= 3; ++target) {
    if (sources[target] >= 0 && ::dup2(sources[target], target) < 0) child_fail(plan.report_fd);
  }
  // The program gets the standard descriptors and the lifeline, nothing
  // else: whatever this process holds (its files, the engine's and the
  // libraries' descriptors, those another thread opened without
  // close-on-exec a moment ago) closes at the exec. Marked rather than
  // closed, so the report pipe stays open until the exec itself.
  const int first_free = plan.targets[3] >= 0 ? 4 : 3;
  if (::close_range(static_cast<unsigned>(first_free), ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = first_free; fd < plan.descriptor_limit; ++fd)
      (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) child_fail(plan.report_fd);
  if (plan.detached) {
    // The intermediate ends at once; the program, orphaned, is adopted by
    // the system and never becomes our zombie.
    const pid_t grandchild = ::fork();
    if (grandchild < 0) child_fail(plan.report_fd);
    if (grandchild > 0) ::_exit(0);
    (void)::setsid();
  }
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  child_fail(plan.report_fd);
}

}  // namespace

namespace posix {

std::string signal_name(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  if (abbrev == nullptr) return "SIG" + std::to_string(signal);
  return std::string("SIG") + abbrev;
}

ExitStatus ended_by_signal(int signal) {
  ExitStatus status;
  status.code = std::nullopt;
  status.ending = "signal: " + std::to_string(signal) + " (" + signal_name(signal) + ")";
  return status;
}

}  // namespace posix

std::string ExitStatus::text() const {
  if (code) return "exit code: " + std::to_string(*code);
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
  if (pid_ == 0) return Err{os_error_text(ECHILD)};
  siginfo_t info;
  // WNOWAIT leaves the zombie in place; wait() reaps it.
  if (wait_on(pid_, process_.raw(), info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return Err{last_os_error_text()};
  }
  status_ = status_from(info);
  return status_;
}

Result<void> Child::kill() {
  if (pid_ == 0 || reaped_) return Err{os_error_text(ESRCH)};
  const int rc = process_ ? ::pidfd_send_signal(process_.raw(), SIGKILL, nullptr, 0)
                          : ::kill(static_cast<pid_t>(pid_), SIGKILL);
  if (rc != 0) return Err{last_os_error_text()};
  return {};
}

Result<void> Child::end_tree() {
  // Unreaped, the child still holds its pid, so no other group can have it.
  if (pid_ == 0 || reaped_ || !tree_head_) return Err{os_error_text(ESRCH)};
  if (::kill(-static_cast<pid_t>(pid_), SIGKILL) != 0) return Err{last_os_error_text()};
  return {};
}

Result<ExitStatus> Child::wait() {
  if (reaped_ && status_) return *status_;
  if (pid_ == 0) return Err{os_error_text(ECHILD)};
  siginfo_t info;
  if (wait_on(pid_, process_.raw(), info, WEXITED) != 0) return Err{last_os_error_text()};
  reaped_ = true;
  status_ = status_from(info);
  if (!status_) return Err{os_error_text(ECHILD)};
  return *status_;
}

Result<bool> ExitWatch::wait_exited(std::chrono::milliseconds timeout) const {
  if (!process_) return Err{os_error_text(EBADF)};
  // A pidfd polls readable once its process has exited.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{process_.raw(), POLLIN, 0};
    const int rc =
        ::poll(&entry, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30)));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return Err{last_os_error_text()};
  }
}

Result<ExitWatch> Child::exit_watch() const {
  if (pid_ == 0 || reaped_ || !process_) return Err{os_error_text(ESRCH)};
  ExitWatch watch;
  watch.process_ = Handle(::fcntl(process_.raw(), F_DUPFD_CLOEXEC, 0));
  if (!watch.process_) return Err{last_os_error_text()};
  return watch;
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

namespace {

// A started program before it becomes a Child.
struct Forked {
  pid_t pid = 0;
  Handle lifeline_write;  // the pipe's write end (lifeline_env)
};

// The thread that forks tied children for every thread but the main one.
// The kernel sends the parent-death signal when the thread that forked ends,
// not the process, so such a fork must come from a thread that lives as long
// as the process. Started on first need, it never ends; it blocks every
// signal, so none meant for the process is handled here.
class Spawner {
 public:
  // Runs work there and waits for it; an exception it throws is thrown here.
  // Err with the os error text when the thread cannot be started.
  static Result<void> run(const std::function<void()>& work) {
    auto spawner = instance();
    if (!spawner) return Err{spawner.error()};
    Spawner& self = *spawner.value();
    Request request;
    request.work = &work;
    std::unique_lock lock(self.mutex_);
    self.queue_.push_back(&request);
    self.wake_.notify_one();
    self.done_.wait(lock, [&] { return request.done; });
    if (request.failure) std::rethrow_exception(request.failure);
    return {};
  }

 private:
  struct Request {
    const std::function<void()>* work = nullptr;
    bool done = false;
    std::exception_ptr failure;
  };

  // Never destroyed: the thread may still wait on it while the process
  // exits. A process forked from this one has no such thread: it starts its
  // own; so does a later call after a failed start.
  static Result<Spawner*> instance() {
    static std::mutex mutex;
    static Spawner* spawner = nullptr;
    static pid_t owner = 0;
    const std::lock_guard lock(mutex);
    if (spawner == nullptr || owner != ::getpid()) {
      auto started = start();
      if (!started) return Err{started.error()};
      spawner = started.value();
      owner = ::getpid();
    }
    return spawner;
  }

  static Result<Spawner*> start() {
    auto* spawner = new Spawner;
    sigset_t all, previous;
    sigfillset(&all);
    // The thread inherits the blocked mask from its first instant.
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = ::pthread_create(&thread, &attributes, &Spawner::main, spawner);
    ::pthread_attr_destroy(&attributes);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) {
      delete spawner;
      return Err{os_error_text(rc)};
    }
    (void)::pthread_setname_np(thread, "process-spawner");
    return spawner;
  }

  static void* main(void* self) {
    auto* spawner = static_cast<Spawner*>(self);
    std::unique_lock lock(spawner->mutex_);
    for (;;) {
      spawner->wake_.wait(lock, [&] { return !spawner->queue_.empty(); });
      Request* request = spawner->queue_.front();
      spawner->queue_.pop_front();
      lock.unlock();
      try {
        (*request->work)();
      } catch (...) {
        request->failure = std::current_exception();
      }
      lock.lock();
      request->done = true;
      spawner->done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Request*> queue_;
};

// Forks and execs the program from the calling thread; answers once the
// exec has succeeded. With `tie` the child gets the parent-death signal,
// which the kernel binds to this thread.
Result<Forked> fork_and_exec(const ProcessOptions& options, bool tie) {
  std::filesystem::path program = options.program;
  if (!program.native().empty() && program.native().find('/') == std::string::npos) {
    auto found = find_program(program.native());
    if (!found) return Err{found.error()};
    program = std::move(found.value());
  }

  std::vector<std::string> argv_text;
  argv_text.push_back(program.native());
  for (const auto& arg : options.args) argv_text.push_back(arg);
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  auto changes = options.env;
  Handle lifeline_read;
  Handle lifeline_write;
  if (!options.lifeline_env.empty() && !options.detached) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return Err{last_os_error_text()};
    lifeline_read = Handle(ends[0]);
    lifeline_write = Handle(ends[1]);
    changes.emplace_back(options.lifeline_env, "3");
  }
  std::vector<std::string> env_text = build_environment(changes);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Err{last_os_error_text()};
  Handle report_read(report[0]);
  // Above the descriptors the child places (0 to 3), so placing them never
  // overwrites it, even when this process runs with some of those closed.
  Handle report_write(::fcntl(report[1], F_DUPFD_CLOEXEC, 10));
  ::close(report[1]);
  if (!report_write) return Err{last_os_error_text()};

  ChildPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.cwd = options.cwd ? options.cwd->c_str() : nullptr;
  plan.own_process_group = options.own_tree;
  plan.kill_on_parent_death = tie;
  plan.detached = options.detached;
  plan.parent = ::getpid();
  const StdioTarget* streams[3] = {&options.stdin_from, &options.stdout_to, &options.stderr_to};
  for (int target = 0; target < 3; ++target) {
    if (streams[target]->kind == StdioTarget::Kind::File && streams[target]->file != nullptr) {
      plan.targets[target] = streams[target]->file->raw();
    }
  }
  plan.null_stdin = options.stdin_from.kind == StdioTarget::Kind::Null;
  plan.targets[3] = lifeline_read.raw();
  plan.report_fd = report_write.raw();
  plan.descriptor_limit = descriptor_limit();

  // Every signal stays blocked from the fork until the child has reset its
  // dispositions, so no handler of the shell runs in the child.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return Err{os_error_text(fork_error)};
  report_write = Handle();
  lifeline_read = Handle();

  // End-of-file: the exec succeeded (the descriptor was close-on-exec).
  int child_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.raw(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return Err{os_error_text(child_errno)};
  }

  return Forked{pid, std::move(lifeline_write)};
}

}  // namespace

Result<Child> spawn(const ProcessOptions& options) {
  const bool tie = options.ends_with_us && !options.detached;
  // The main thread's id is the process id; it lives as long as the
  // process, so it may fork a tied child itself.
  std::optional<Result<Forked>> forked;
  if (tie && ::gettid() != ::getpid()) {
    auto ran = Spawner::run([&] { forked.emplace(fork_and_exec(options, true)); });
    if (!ran) return Err{ran.error()};
  } else {
    forked.emplace(fork_and_exec(options, tie));
  }
  if (!*forked) return Err{forked->error()};

  Child child;
  child.pid_ = static_cast<std::uint32_t>(forked->value().pid);
  child.tree_head_ = options.own_tree;
  // The child stays unreaped until wait(), so its pid cannot be recycled
  // before the pidfd is open. Without pidfd support the pid serves alone.
  child.process_ = Handle(::pidfd_open(forked->value().pid, 0));
  child.lifeline_ = std::move(forked->value().lifeline_write);
  return child;
}

std::size_t end_children(std::chrono::milliseconds bound) {
  const auto start = std::chrono::steady_clock::now();
  // Children only: the descendants of our children are theirs to end.
  std::vector<PinnedProcess> children;
  for (PinnedProcess& pinned : pin_descendants(current_pid())) {
    if (parent_pid_of(pinned.pid()) == current_pid()) children.push_back(std::move(pinned));
  }
  auto reap_ended = [&] {
    for (;;) {
      siginfo_t info;
      std::memset(&info, 0, sizeof info);
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0) return;
    }
  };
  for (PinnedProcess& child : children) (void)child.terminate();
  if (!wait_all_exited(children, start + bound / 2)) {
    for (PinnedProcess& child : children) {
      if (!child.has_exited()) (void)child.kill();
    }
    (void)wait_all_exited(children, start + bound);
  }
  reap_ended();
  std::size_t alive = 0;
  for (const PinnedProcess& child : children) alive += child.has_exited() ? 0 : 1;
  return alive;
}

Result<Handle> duplicate(const Handle& file) {
  Handle copy(::fcntl(file.raw(), F_DUPFD_CLOEXEC, 0));
  if (!copy) return Err{last_os_error_text()};
  return copy;
}

}  // namespace orvo::platform::os
