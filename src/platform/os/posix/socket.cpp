#include "platform/os/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/error.hpp"

namespace orvo::platform::os {
namespace {

constexpr const char* kZeroTimeout = "cannot set a 0 duration timeout";

sockaddr_in loopback_address(std::uint32_t ipv4, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(ipv4);
  return address;
}

Result<void> set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return Err{kZeroTimeout};
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
    return Err{last_os_error_text()};
  }
  return {};
}

Result<void> set_nonblocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Err{last_os_error_text()};
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return Err{last_os_error_text()};
  return {};
}

}  // namespace

// A descriptor closes like any other: the handle does it.
TcpStream::~TcpStream() = default;
TcpStream::TcpStream(TcpStream&& other) noexcept = default;
TcpStream& TcpStream::operator=(TcpStream&& other) noexcept = default;
TcpListener::~TcpListener() = default;
TcpListener::TcpListener(TcpListener&& other) noexcept = default;
TcpListener& TcpListener::operator=(TcpListener&& other) noexcept = default;

Result<TcpStream> TcpStream::connect(std::uint32_t ipv4, std::uint16_t port,
                                     std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return Err{kZeroTimeout};
  Handle fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Err{last_os_error_text()};
  const sockaddr_in address = loopback_address(ipv4, port);
  if (::connect(fd.raw(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return Err{last_os_error_text()};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Err{os_error_text(ETIMEDOUT)};
      pollfd entry{fd.raw(), POLLOUT, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Err{last_os_error_text()};
      }
      if (ready == 0) return Err{os_error_text(ETIMEDOUT)};
      break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.raw(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      return Err{last_os_error_text()};
    }
    if (error != 0) return Err{os_error_text(error)};
  }
  if (auto blocking = set_nonblocking(fd.raw(), false); !blocking) return Err{blocking.error()};
  return TcpStream(std::move(fd));
}

Result<void> TcpStream::set_read_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(socket_.raw(), SO_RCVTIMEO, timeout);
}

Result<void> TcpStream::set_write_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(socket_.raw(), SO_SNDTIMEO, timeout);
}

Result<void> TcpStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket_.raw(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return Err{last_os_error_text()};
    }
    if (sent == 0) return Err{os_error_text(EPIPE)};
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

Result<std::size_t> TcpStream::read(char* buffer, std::size_t max) {
  for (;;) {
    const ssize_t got = ::recv(socket_.raw(), buffer, max, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return Err{last_os_error_text()};
  }
}

Result<TcpListener> TcpListener::bind_loopback(std::uint16_t port, Reuse reuse) {
  Handle fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Err{last_os_error_text()};
  if (reuse == Reuse::Address) {
    const int on = 1;
    if (::setsockopt(fd.raw(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      return Err{last_os_error_text()};
    }
  }
  const sockaddr_in address = loopback_address(0x7f000001, port);
  if (::bind(fd.raw(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Err{last_os_error_text()};
  }
  if (::listen(fd.raw(), 128) != 0) return Err{last_os_error_text()};
  return TcpListener(std::move(fd));
}

Result<std::uint16_t> TcpListener::local_port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_.raw(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Err{last_os_error_text()};
  }
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

Result<TcpStream> TcpListener::accept() {
  for (;;) {
    const int fd = ::accept4(socket_.raw(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return TcpStream(Handle(fd));
    if (errno != EINTR) return Err{last_os_error_text()};
  }
}

}  // namespace orvo::platform::os
