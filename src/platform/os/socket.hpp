#pragma once
// TCP over IPv4 with explicit time-outs, and loopback listeners.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/os/handle.hpp"
#include "platform/result.hpp"

namespace orvo::platform::os {

// A connected TCP socket; closed when released (sockets have a close call
// of their own on some systems, so the classes close them themselves). Every
// failure is the os error text. Writes never raise a signal when the peer
// has gone. Neither socket is inherited by child processes.
class TcpStream {
 public:
  ~TcpStream();
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;

  // ipv4 in host byte order. Connecting takes at most the time-out (which
  // must not be zero); running out reads as the system's time-out error.
  static Result<TcpStream> connect(std::uint32_t ipv4, std::uint16_t port,
                                   std::chrono::milliseconds timeout);

  // A blocked read or write fails after the time-out (which must not be zero).
  Result<void> set_read_timeout(std::chrono::milliseconds timeout);
  Result<void> set_write_timeout(std::chrono::milliseconds timeout);
  Result<void> write_all(std::string_view bytes);
  // Reads up to max bytes; 0 means the peer closed the connection.
  Result<std::size_t> read(char* buffer, std::size_t max);

  const Handle& handle() const { return socket_; }

 private:
  explicit TcpStream(Handle socket) : socket_(std::move(socket)) {}
  friend class TcpListener;
  Handle socket_;
};

// A listening socket on 127.0.0.1 with backlog 128; closed when released.
class TcpListener {
 public:
  ~TcpListener();
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;

  // Without address reuse, a port that another socket holds in any state is
  // refused. With it, a port whose only holders are closed connections
  // waiting out TIME_WAIT binds, while one that something listens on is
  // still refused (Linux refuses a bind beside any listener; Windows gets
  // the same from its exclusive-address rule).
  enum class Reuse { No, Address };
  // Port 0 lets the system choose a free port.
  static Result<TcpListener> bind_loopback(std::uint16_t port, Reuse reuse = Reuse::No);
  Result<std::uint16_t> local_port() const;
  Result<TcpStream> accept();

 private:
  explicit TcpListener(Handle socket) : socket_(std::move(socket)) {}
  Handle socket_;
};

}  // namespace orvo::platform::os
