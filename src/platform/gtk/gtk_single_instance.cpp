#include "platform/gtk/gtk_single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "platform/app_core.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/json.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/system.hpp"
#include "platform/thread.hpp"

namespace orvo::platform::gtk {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr auto kConnectPatience = std::chrono::seconds(3);
constexpr auto kConnectRetry = std::chrono::milliseconds(50);
constexpr int kIoTimeoutSeconds = 3;

std::string os_error(const char* what) {
  const int code = errno;
  return std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) +
         ")";
}

void set_io_timeout(int fd) {
  timeval timeout{kIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    return Err{"the instance socket path is too long: " + text};
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::string read_all(int fd) {
  std::string message;
  char buffer[4096];
  while (message.size() < kMaxMessage) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    message.append(buffer, static_cast<std::size_t>(got));
  }
  return message;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// A later start: hand the arguments to the running instance. Ok once the
// running instance has read the whole message (it closes its end then).
Result<void> hand_over(const std::filesystem::path& socket_path) {
  auto address = socket_address(socket_path);
  if (!address) return Err{address.error()};
  const std::string message =
      encode_hand_over(os::process_arguments(), std::filesystem::current_path().string());
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  std::string last_error = "no attempt";
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Err{os_error("socket")};
    set_io_timeout(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) ==
        0) {
      const bool sent = write_all(fd, message);
      ::shutdown(fd, SHUT_WR);
      if (sent) (void)read_all(fd);  // until the running instance closes
      ::close(fd);
      if (sent) return {};
      return Err{"the running instance did not take the arguments"};
    }
    // The running instance may not listen yet: it takes the lock first.
    last_error = os_error("connect");
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kConnectRetry);
  }
  return Err{last_error};
}

// The running instance: take hand-overs until the process ends.
void accept_hand_overs(GtkBackend* backend, int listen_fd, SingleInstanceSettings settings) {
  while (true) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the socket was shut down
    }
    set_io_timeout(fd);
    const std::string message = read_all(fd);
    ::close(fd);
    auto handed = decode_hand_over(message);
    if (!handed || !settings.on_second_instance) continue;
    (void)backend->post([backend, settings, handed = std::move(*handed)]() mutable {
      settings.on_second_instance(backend->core().app(), std::move(handed.args),
                                  std::move(handed.cwd));
    });
  }
}

}  // namespace

std::string encode_hand_over(const std::vector<std::string>& args, const std::string& cwd) {
  return to_compact_json(Json{{"args", args}, {"cwd", cwd}});
}

std::optional<HandOver> decode_hand_over(std::string_view message) {
  auto json = parse_json(message);
  if (!json || !json->is_object()) return std::nullopt;
  const Json args = json->value("args", Json());
  const Json cwd = json->value("cwd", Json());
  if (!args.is_array() || !cwd.is_string()) return std::nullopt;
  HandOver handed;
  for (const Json& arg : args) {
    if (!arg.is_string()) return std::nullopt;
    handed.args.push_back(arg.get<std::string>());
  }
  handed.cwd = cwd.get<std::string>();
  return handed;
}

Result<SingleInstancePaths> single_instance_paths(GtkBackend& backend) {
  const std::string& id = backend.core().context().identity.identifier;
  if (auto runtime = os::xdg_runtime_dir(); runtime && os::is_directory(*runtime)) {
    return SingleInstancePaths{*runtime / (id + ".lock"), *runtime / (id + ".sock")};
  }
  auto cache = backend.core().path().app_cache_dir();
  if (!cache) return Err{cache.error()};
  if (auto made = os::create_dir_all(*cache); !made) return Err{made.error()};
  return SingleInstancePaths{*cache / "single-instance.lock", *cache / "single-instance.sock"};
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(GtkBackend& backend,
                                                              SingleInstanceSettings settings) {
  auto paths = single_instance_paths(backend);
  if (!paths) return Err{"single instance: " + paths.error()};
  const int lock_fd = ::open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return Err{"single instance: " + os_error("open lock file")};
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(lock_fd);
    if (code != EWOULDBLOCK) {
      errno = code;
      return Err{"single instance: " + os_error("lock")};
    }
    if (auto handed = hand_over(paths->socket); !handed) {
      return Err{"another instance is running but did not take the hand-over: " + handed.error()};
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }

  std::unique_ptr<SingleInstance> instance(new SingleInstance);
  instance->lock_fd_ = lock_fd;
  instance->socket_path_ = paths->socket;
  auto address = socket_address(paths->socket);
  if (!address) return Err{"single instance: " + address.error()};
  ::unlink(paths->socket.c_str());  // left by an instance that ended without cleaning up
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) return Err{"single instance: " + os_error("socket")};
  instance->listen_fd_ = listen_fd;
  if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) !=
          0 ||
      ::listen(listen_fd, 8) != 0) {
    return Err{"single instance: " + os_error("listen")};
  }
  auto listener = spawn_detached({"single-instance", 0},
                                 [backend = &backend, listen_fd, settings = std::move(settings)] {
                                   accept_hand_overs(backend, listen_fd, settings);
                                 });
  if (!listener) return Err{"single instance: " + listener.error()};
  return instance;
}

SingleInstance::~SingleInstance() {
  release();
}

void SingleInstance::release() {
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::unlink(socket_path_.c_str());
    // The descriptor stays open: the listening thread may still hold it.
    listen_fd_ = -1;
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace orvo::platform::gtk
