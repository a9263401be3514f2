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
#include <vector>

#include <glib-unix.h>

#include "platform/app_core.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/system.hpp"
#include "platform/thread.hpp"

namespace orvo::platform::gtk {
namespace {

using components::single_instance::kConnectPatience;
using components::single_instance::kConnectRetry;
constexpr int kIoTimeoutSeconds = 3;
constexpr guint kHandOverDeadlineMs =
    static_cast<guint>(components::single_instance::kHandOverDeadline.count());
constexpr std::size_t kMaxConnections = components::single_instance::kMaxHandOverConnections;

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
  while (message.size() < kMaxHandOverBytes) {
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
Result<void> hand_over(const std::filesystem::path& socket_path, bool& oversized) {
  auto address = socket_address(socket_path);
  if (!address) return Err{address.error()};
  auto prepared = components::single_instance::hand_over_message(
      os::process_arguments(), std::filesystem::current_path().string());
  if (prepared.oversized) std::fputs(prepared.notice.c_str(), stderr);
  oversized = prepared.oversized;
  const std::string& message = prepared.message;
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

}  // namespace

// The running instance's side, on the main loop: the listening socket and
// every connection are non-blocking, each connection has its deadline and a
// cap on what it may send, so no client can delay or block another.
class HandOverListener {
 public:
  HandOverListener(GtkBackend* backend, int listen_fd, SingleInstanceSettings settings)
      : backend_(backend), listen_fd_(listen_fd), settings_(std::move(settings)) {
    listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, &HandOverListener::on_accept, this);
  }
  ~HandOverListener() {
    if (listen_source_ != 0) g_source_remove(listen_source_);
    for (auto& connection : connections_) close_sources(*connection);
  }
  HandOverListener(const HandOverListener&) = delete;
  HandOverListener& operator=(const HandOverListener&) = delete;

 private:
  struct Connection {
    HandOverListener* owner = nullptr;
    int fd = -1;
    guint read_source = 0;
    guint deadline_source = 0;
    std::string message;
  };

  static gboolean on_accept(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<HandOverListener*>(data);
    for (;;) {
      const int fd = ::accept4(self->listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return G_SOURCE_CONTINUE;
        self->listen_source_ = 0;
        return G_SOURCE_REMOVE;  // the socket was shut down
      }
      // At the cap the oldest connection makes room: a real hand-over is
      // sent at once after connecting, so the oldest is the likeliest idle.
      if (self->connections_.size() >= kMaxConnections) {
        self->finish(self->connections_.front().get(), false);
      }
      auto connection = std::make_unique<Connection>();
      connection->owner = self;
      connection->fd = fd;
      connection->read_source =
          g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                        &HandOverListener::on_readable, connection.get());
      connection->deadline_source =
          g_timeout_add(kHandOverDeadlineMs, &HandOverListener::on_deadline, connection.get());
      self->connections_.push_back(std::move(connection));
    }
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        if (connection->message.size() + static_cast<std::size_t>(got) > kMaxHandOverBytes) {
          connection->read_source = 0;
          connection->owner->finish(connection, false);
          return G_SOURCE_REMOVE;
        }
        connection->message.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      // End of the message (the client shut its side down), or an error.
      connection->read_source = 0;
      connection->owner->finish(connection, got == 0);
      return G_SOURCE_REMOVE;
    }
  }

  static gboolean on_deadline(gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    connection->deadline_source = 0;
    connection->owner->finish(connection, false);
    return G_SOURCE_REMOVE;
  }

  static void close_sources(Connection& connection) {
    if (connection.read_source != 0) g_source_remove(connection.read_source);
    if (connection.deadline_source != 0) g_source_remove(connection.deadline_source);
    connection.read_source = connection.deadline_source = 0;
    if (connection.fd >= 0) ::close(connection.fd);
    connection.fd = -1;
  }

  // Closes the connection (which tells the client its message was taken)
  // and, for a whole message, posts the callback.
  void finish(Connection* connection, bool complete) {
    std::optional<HandOver> handed;
    if (complete) handed = decode_hand_over(connection->message);
    close_sources(*connection);
    std::erase_if(connections_,
                  [connection](const auto& held) { return held.get() == connection; });
    if (!handed || !settings_.on_second_instance) return;
    (void)backend_->post(
        [backend = backend_, settings = settings_, handed = std::move(*handed)]() mutable {
          settings.on_second_instance(backend->core().app(), std::move(handed.args),
                                      std::move(handed.cwd));
        });
  }

  GtkBackend* backend_;
  int listen_fd_;
  SingleInstanceSettings settings_;
  guint listen_source_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
};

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
    bool oversized = false;
    if (auto handed = hand_over(paths->socket, oversized); !handed) {
      return Err{"another instance is running but did not take the hand-over: " + handed.error()};
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Arguments that could not be handed over end this start with 1.
    std::_Exit(oversized ? 1 : 0);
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
      ::listen(listen_fd, 128) != 0) {
    return Err{"single instance: " + os_error("listen")};
  }
  const int flags = ::fcntl(listen_fd, F_GETFL);
  if (flags < 0 || ::fcntl(listen_fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return Err{"single instance: " + os_error("listen")};
  }
  instance->listener_ =
      std::make_unique<HandOverListener>(&backend, listen_fd, std::move(settings));
  return instance;
}

SingleInstance::~SingleInstance() {
  release();
}

void SingleInstance::release() {
  listener_.reset();
  if (listen_fd_ >= 0) {
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace orvo::platform::gtk
