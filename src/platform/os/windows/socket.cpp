// The Windows form of platform/os/socket.hpp, on Winsock 2.
//
// A SOCKET is held in the class's Handle as its raw value, but is closed here
// with closesocket: Handle closes kernel handles with CloseHandle, which must
// never see a socket. INVALID_SOCKET has the bits of INVALID_HANDLE_VALUE, so
// the handle reads an empty socket as "no handle".

#include "platform/os/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h first: windows.h would bring the old winsock.h otherwise.
#include <windows.h>
// iphlpapi.h builds on the types of both.
#include <iphlpapi.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/os/error.hpp"

namespace orvo::platform::os {
namespace {

constexpr const char* kZeroTimeout = "cannot set a 0 duration timeout";

// Winsock is started once for the whole process, on first use, and left
// running until the process ends (a function-local static is thread-safe).
Result<void> start_winsock() {
  static const int status = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (status != 0) return Err{os_error_text(status)};
  return {};
}

std::string last_socket_error_text() {
  return os_error_text(::WSAGetLastError());
}

SOCKET as_socket(const Handle& handle) {
  return reinterpret_cast<SOCKET>(handle.raw());
}

RawHandle as_raw(SOCKET socket) {
  return reinterpret_cast<RawHandle>(socket);
}

void close_socket(Handle& handle) {
  const SOCKET socket = reinterpret_cast<SOCKET>(handle.release());
  if (socket != INVALID_SOCKET && socket != 0) ::closesocket(socket);
}

// Overlapped, as the receive and send time-outs need on sockets made by
// WSASocket; never inherited by a child process.
Result<Handle> open_tcp_socket() {
  if (auto started = start_winsock(); !started) return Err{started.error()};
  const SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return Err{last_socket_error_text()};
  return Handle(as_raw(socket));
}

sockaddr_in loopback_address(std::uint32_t ipv4, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(ipv4);
  return address;
}

Result<void> set_timeout(SOCKET socket, int option, std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return Err{kZeroTimeout};
  // Winsock takes the time-out as a DWORD of milliseconds.
  const DWORD millis = static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(
      timeout.count(), std::chrono::milliseconds::rep{INT_MAX}));
  if (::setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&millis),
                   sizeof millis) != 0) {
    return Err{last_socket_error_text()};
  }
  return {};
}

Result<void> set_nonblocking(SOCKET socket, bool on) {
  u_long mode = on ? 1 : 0;
  if (::ioctlsocket(socket, FIONBIO, &mode) != 0) return Err{last_socket_error_text()};
  return {};
}

// Waits for a non-blocking connect to finish within the time-out: Ok once
// connected, the connection's own error, or the system's time-out error.
Result<void> wait_connected(SOCKET socket, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Err{os_error_text(WSAETIMEDOUT)};
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval wait{};
    wait.tv_sec = static_cast<long>(left.count() / 1'000'000);
    wait.tv_usec = static_cast<long>(left.count() % 1'000'000);
    // The first argument is ignored by Winsock.
    const int ready = ::select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) return Err{last_socket_error_text()};
    if (ready == 0) continue;  // the deadline decides, above
    // A refused or failed connect shows in the error set; its cause is the
    // socket's pending error either way.
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
      return Err{last_socket_error_text()};
    }
    if (error != 0) return Err{os_error_text(error)};
    if (FD_ISSET(socket, &writable)) return {};
    return Err{os_error_text(WSAECONNREFUSED)};
  }
}

// Whether any TCP socket of the system, in any state (TIME_WAIT included),
// has the port on the loopback or the wildcard address.
Result<bool> port_has_holders(std::uint16_t port) {
  std::vector<unsigned char> buffer(sizeof(MIB_TCPTABLE) + 64 * sizeof(MIB_TCPROW));
  for (;;) {
    ULONG size = static_cast<ULONG>(buffer.size());
    const ULONG status =
        ::GetTcpTable(reinterpret_cast<MIB_TCPTABLE*>(buffer.data()), &size, FALSE);
    if (status == ERROR_INSUFFICIENT_BUFFER) {
      // The table may grow between the calls: room for more than asked.
      buffer.resize(size + 64 * sizeof(MIB_TCPROW));
      continue;
    }
    if (status != NO_ERROR) return Err{os_error_text(static_cast<int>(status))};
    break;
  }
  const auto* table = reinterpret_cast<const MIB_TCPTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW& row = table->table[i];
    // Ports are in network order, in the low 16 bits only.
    const auto row_port = ::ntohs(static_cast<u_short>(row.dwLocalPort & 0xffff));
    const bool our_address = row.dwLocalAddr == ::htonl(INADDR_LOOPBACK) || row.dwLocalAddr == 0;
    if (row_port == port && our_address) return true;
  }
  return false;
}

}  // namespace

TcpStream::~TcpStream() {
  close_socket(socket_);
}

TcpStream::TcpStream(TcpStream&& other) noexcept : socket_(std::move(other.socket_)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    close_socket(socket_);
    socket_ = std::move(other.socket_);
  }
  return *this;
}

TcpListener::~TcpListener() {
  close_socket(socket_);
}

TcpListener::TcpListener(TcpListener&& other) noexcept : socket_(std::move(other.socket_)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    close_socket(socket_);
    socket_ = std::move(other.socket_);
  }
  return *this;
}

Result<TcpStream> TcpStream::connect(std::uint32_t ipv4, std::uint16_t port,
                                     std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return Err{kZeroTimeout};
  auto opened = open_tcp_socket();
  if (!opened) return Err{opened.error()};
  TcpStream stream(std::move(opened.value()));
  const SOCKET socket = as_socket(stream.socket_);
  if (auto mode = set_nonblocking(socket, true); !mode) return Err{mode.error()};
  const sockaddr_in address = loopback_address(ipv4, port);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return Err{last_socket_error_text()};
    if (auto connected = wait_connected(socket, timeout); !connected) {
      return Err{connected.error()};
    }
  }
  if (auto mode = set_nonblocking(socket, false); !mode) return Err{mode.error()};
  return stream;
}

Result<void> TcpStream::set_read_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(as_socket(socket_), SO_RCVTIMEO, timeout);
}

Result<void> TcpStream::set_write_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(as_socket(socket_), SO_SNDTIMEO, timeout);
}

Result<void> TcpStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int sent = ::send(as_socket(socket_), bytes.data(), chunk, 0);
    if (sent == SOCKET_ERROR) return Err{last_socket_error_text()};
    if (sent == 0) return Err{os_error_text(WSAECONNRESET)};
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

Result<std::size_t> TcpStream::read(char* buffer, std::size_t max) {
  const int chunk = static_cast<int>(std::min<std::size_t>(max, INT_MAX));
  const int got = ::recv(as_socket(socket_), buffer, chunk, 0);
  if (got == SOCKET_ERROR) return Err{last_socket_error_text()};
  return static_cast<std::size_t>(got);
}

// Every listener takes its port exclusively (SO_EXCLUSIVEADDRUSE): no other
// socket, of this process or another, binds beside it, whatever options that
// one sets. SO_REUSEADDR is never set: on Windows it lets a socket bind to a
// port that a live listener holds, so a second server could steal the
// first one's connections. Windows lets an exclusive bind pass connections
// that only wait out TIME_WAIT, which is all that Reuse::Address asks for;
// without reuse, such a port is refused by a look at the system's TCP table
// first, as the bind itself would on Linux.
Result<TcpListener> TcpListener::bind_loopback(std::uint16_t port, Reuse reuse) {
  if (port != 0 && reuse == Reuse::No) {
    auto held = port_has_holders(port);
    if (!held) return Err{held.error()};
    if (*held) return Err{os_error_text(WSAEADDRINUSE)};
  }
  auto opened = open_tcp_socket();
  if (!opened) return Err{opened.error()};
  TcpListener listener(std::move(opened.value()));
  const SOCKET socket = as_socket(listener.socket_);
  const BOOL on = TRUE;
  if (::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
    return Err{last_socket_error_text()};
  }
  const sockaddr_in address = loopback_address(INADDR_LOOPBACK, port);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Err{last_socket_error_text()};
  }
  if (::listen(socket, 128) != 0) return Err{last_socket_error_text()};
  return listener;
}

Result<std::uint16_t> TcpListener::local_port() const {
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(as_socket(socket_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Err{last_socket_error_text()};
  }
  return static_cast<std::uint16_t>(::ntohs(address.sin_port));
}

Result<TcpStream> TcpListener::accept() {
  const SOCKET accepted = ::accept(as_socket(socket_), nullptr, nullptr);
  if (accepted == INVALID_SOCKET) return Err{last_socket_error_text()};
  TcpStream stream{Handle(as_raw(accepted))};
  // An accepted socket takes the listener's options, but its handle's
  // inheritance is not documented as one of them: cleared here all the same.
  if (::SetHandleInformation(as_raw(accepted), HANDLE_FLAG_INHERIT, 0) == 0) {
    return Err{os_error_text(static_cast<int>(::GetLastError()))};
  }
  return stream;
}

}  // namespace orvo::platform::os
