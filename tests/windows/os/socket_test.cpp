// Winsock behind the neutral socket declarations, observed from Windows
// itself: connections, error texts, time-outs, and which ports a listener
// may take while other sockets, of this process or another, hold them.

#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h first: windows.h would bring the old winsock.h otherwise.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/socket.hpp"
#include "platform/os/system.hpp"
#include "platform/os/windows/command_line.hpp"
#include "platform/os/windows/wide.hpp"

namespace orvo::platform::os {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kLoopback = 0x7f000001;
constexpr const wchar_t* kChildPortVariable = L"ORVO_TEST_LISTEN_PORT";

std::uint16_t port_of(const TcpListener& listener) {
  auto port = listener.local_port();
  EXPECT_TRUE(port) << (port ? "" : port.error());
  return port ? *port : 0;
}

// A port that nothing held a moment ago.
std::uint16_t free_port() {
  auto listener = TcpListener::bind_loopback(0);
  EXPECT_TRUE(listener) << (listener ? "" : listener.error());
  return listener ? port_of(*listener) : 0;
}

bool inheritable(const Handle& handle) {
  DWORD flags = 0;
  EXPECT_TRUE(::GetHandleInformation(handle.raw(), &flags));
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

// Both ends of one connection.
struct Connection {
  TcpListener listener;
  TcpStream client;
  TcpStream server;
};

std::optional<Connection> connect_pair() {
  auto listener = TcpListener::bind_loopback(0);
  EXPECT_TRUE(listener) << (listener ? "" : listener.error());
  if (!listener) return std::nullopt;
  auto client = TcpStream::connect(kLoopback, port_of(*listener), 5s);
  EXPECT_TRUE(client) << (client ? "" : client.error());
  if (!client) return std::nullopt;
  auto server = listener->accept();
  EXPECT_TRUE(server) << (server ? "" : server.error());
  if (!server) return std::nullopt;
  return Connection{std::move(*listener), std::move(*client), std::move(*server)};
}

std::string read_exactly(TcpStream& stream, std::size_t size) {
  std::string got;
  char buffer[256];
  while (got.size() < size) {
    auto n = stream.read(buffer, std::min(sizeof buffer, size - got.size()));
    if (!n || *n == 0) break;
    got.append(buffer, *n);
  }
  return got;
}

// "{} (os error {code})", whatever the system's words are.
void expect_os_error(const std::string& text, int code) {
  EXPECT_TRUE(std::regex_match(text, std::regex(".+ \\(os error " + std::to_string(code) + "\\)")))
      << text;
}

TEST(WindowsSocket, ConnectAcceptWriteAndRead) {
  auto pair = connect_pair();
  ASSERT_TRUE(pair);
  ASSERT_TRUE(pair->client.write_all("ping from the client"));
  EXPECT_EQ(read_exactly(pair->server, 20), "ping from the client");
  // More than one send's worth, so write_all has to go round.
  const std::string large(3 << 20, 'x');
  std::thread writer([&] { EXPECT_TRUE(pair->server.write_all(large)); });
  EXPECT_EQ(read_exactly(pair->client, large.size()), large);
  writer.join();
  // The peer's close reads as 0.
  { TcpStream closing = std::move(pair->server); }
  char byte = 0;
  auto end = pair->client.read(&byte, 1);
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(*end, 0u);
}

TEST(WindowsSocket, SocketsAreNotInherited) {
  auto pair = connect_pair();
  ASSERT_TRUE(pair);
  EXPECT_FALSE(inheritable(pair->client.handle()));
  EXPECT_FALSE(inheritable(pair->server.handle()));
}

TEST(WindowsSocket, ARefusedConnectionReadsAsTheOsError) {
  const std::uint16_t port = free_port();
  ASSERT_NE(port, 0);
  auto refused = TcpStream::connect(kLoopback, port, 10s);
  ASSERT_FALSE(refused);
  expect_os_error(refused.error(), WSAECONNREFUSED);
}

TEST(WindowsSocket, AReadThatGetsNothingTimesOut) {
  auto pair = connect_pair();
  ASSERT_TRUE(pair);
  ASSERT_TRUE(pair->client.set_read_timeout(200ms));
  char buffer[16];
  auto got = pair->client.read(buffer, sizeof buffer);
  ASSERT_FALSE(got);
  expect_os_error(got.error(), WSAETIMEDOUT);
}

// The peer reads nothing, so the buffers between fill and the write stalls.
TEST(WindowsSocket, AWriteThatCannotGoOnTimesOut) {
  auto pair = connect_pair();
  ASSERT_TRUE(pair);
  ASSERT_TRUE(pair->client.set_write_timeout(200ms));
  const std::string large(64 << 20, 'x');
  auto sent = pair->client.write_all(large);
  ASSERT_FALSE(sent);
  expect_os_error(sent.error(), WSAETIMEDOUT);
}

TEST(WindowsSocket, AZeroTimeOutIsRefused) {
  auto pair = connect_pair();
  ASSERT_TRUE(pair);
  const std::vector<Result<void>> answers = {pair->client.set_read_timeout(0ms),
                                             pair->client.set_write_timeout(0ms),
                                             pair->client.set_read_timeout(-5ms)};
  for (const auto& answer : answers) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "cannot set a 0 duration timeout");
  }
  auto connect = TcpStream::connect(kLoopback, port_of(pair->listener), 0ms);
  ASSERT_FALSE(connect);
  EXPECT_EQ(connect.error(), "cannot set a 0 duration timeout");
}

TEST(WindowsSocket, PortZeroGivesEachListenerAFreePortOfItsOwn) {
  auto first = TcpListener::bind_loopback(0);
  auto second = TcpListener::bind_loopback(0, TcpListener::Reuse::Address);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(port_of(*first), 0);
  EXPECT_NE(port_of(*second), 0);
  EXPECT_NE(port_of(*first), port_of(*second));
}

const TcpListener::Reuse kBothModes[] = {TcpListener::Reuse::No, TcpListener::Reuse::Address};

TEST(WindowsSocket, ALiveListenerOfThisProcessIsNeverShared) {
  for (const auto held_with : kBothModes) {
    auto held = TcpListener::bind_loopback(0, held_with);
    ASSERT_TRUE(held) << held.error();
    const std::uint16_t port = port_of(*held);
    for (const auto reuse : kBothModes) {
      auto second = TcpListener::bind_loopback(port, reuse);
      ASSERT_FALSE(second) << "bound beside a live listener";
      expect_os_error(second.error(), WSAEADDRINUSE);
    }
  }
}

TEST(WindowsSocket, AClosedListenerFreesItsPort) {
  auto first = TcpListener::bind_loopback(0);
  ASSERT_TRUE(first) << first.error();
  const std::uint16_t port = port_of(*first);
  auto other = TcpListener::bind_loopback(0);
  ASSERT_TRUE(other) << other.error();
  // Moving a listener over another closes the one it replaces.
  *first = std::move(*other);
  auto again = TcpListener::bind_loopback(port);
  ASSERT_TRUE(again) << again.error();
  { TcpListener released = std::move(*again); }
  EXPECT_TRUE(TcpListener::bind_loopback(port));
}

// The server's side closes first, so the closed connection waits out
// TIME_WAIT on the listening port itself.
std::uint16_t port_left_in_time_wait() {
  auto pair = connect_pair();
  if (!pair) return 0;
  const std::uint16_t port = port_of(pair->listener);
  { TcpStream closing = std::move(pair->server); }
  char byte = 0;
  auto end = pair->client.read(&byte, 1);
  EXPECT_TRUE(end && *end == 0u);
  return port;
}

// Windows itself (and Wine) binds such a port even without address reuse;
// the socket layer refuses it then, as Linux does.
TEST(WindowsSocket, OnlyAddressReuseBindsAPortWaitingOutTimeWait) {
  const std::uint16_t port = port_left_in_time_wait();
  ASSERT_NE(port, 0);
  auto plain = TcpListener::bind_loopback(port, TcpListener::Reuse::No);
  ASSERT_FALSE(plain) << "bound a port that a closed connection still holds";
  expect_os_error(plain.error(), WSAEADDRINUSE);
  auto reused = TcpListener::bind_loopback(port, TcpListener::Reuse::Address);
  ASSERT_TRUE(reused) << reused.error();
}

// Started by the test below from this executable: listens on the given port
// with SO_REUSEADDR, which on Windows would let it share a port, and waits
// to be ended.
TEST(WindowsSocket, DISABLED_ListenWithAddressReuse) {
  wchar_t text[16] = {};
  ASSERT_NE(::GetEnvironmentVariableW(kChildPortVariable, text, 16), 0u);
  WSADATA data{};
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(socket, INVALID_SOCKET);
  const BOOL on = TRUE;
  ASSERT_EQ(
      ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on),
      0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(std::stoi(text)));
  address.sin_addr.s_addr = ::htonl(kLoopback);
  ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(socket, 16), 0);
  ::Sleep(60'000);  // the parent ends it long before
}

// A child process, ended when released. Its standard streams lead to NUL:
// a child without them (node.exe) fails when it first writes to one.
class Child {
 public:
  explicit Child(const std::string& command_line) {
    auto line = windows::to_wide(command_line);
    if (!line) return;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    null_ = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherited, OPEN_EXISTING, 0, nullptr);
    if (null_ == INVALID_HANDLE_VALUE) return;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null_;
    // What it inherits is NUL alone: the sockets here are never inherited.
    if (::CreateProcessW(nullptr, line->data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &info_)) {
      ::CloseHandle(info_.hThread);
    }
  }
  ~Child() {
    if (null_ != INVALID_HANDLE_VALUE) ::CloseHandle(null_);
    if (info_.hProcess == nullptr) return;
    ::TerminateProcess(info_.hProcess, 0);
    ::WaitForSingleObject(info_.hProcess, 30'000);
    ::CloseHandle(info_.hProcess);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return info_.hProcess != nullptr; }
  bool running() const { return ::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

 private:
  HANDLE null_ = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION info_{};
};

// Until something listens on the port (or the child ends, or 30 s pass).
bool wait_listening(const Child& child, std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && child.running()) {
    if (TcpStream::connect(kLoopback, port, 500ms)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string self_command_line(const char* filter) {
  auto self = executable_path();
  auto program = self ? windows::to_utf8(self->native()) : std::nullopt;
  return windows::join_windows_command_line(
      program.value_or(""),
      {"--gtest_also_run_disabled_tests", std::string("--gtest_filter=") + filter});
}

TEST(WindowsSocket, AListenerOfAnotherProcessIsNeverShared) {
  struct Case {
    const char* what;
    std::string command_line;  // the port is in ORVO_TEST_LISTEN_PORT
  };
  std::vector<Case> cases = {
      {"a listener with address reuse", self_command_line("WindowsSocket.DISABLED_ListenWith*")}};
  if (std::string(ORVO_WINDOWS_NODE).empty()) {
    std::cout << "ORVO_WINDOWS_NODE is not set: node.exe's listener is not tried\n";
  } else {
    cases.push_back({"node.exe", windows::join_windows_command_line(
                                     ORVO_WINDOWS_NODE,
                                     {"-e",
                                      "require('net').createServer((s) => s.on('error', () => "
                                      "{})).listen(+process.env.ORVO_TEST_LISTEN_PORT, "
                                      "'127.0.0.1'); setTimeout(() => process.exit(0), 60000)"})});
  }
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const std::uint16_t port = free_port();
    ASSERT_NE(port, 0);
    ::SetEnvironmentVariableW(kChildPortVariable, std::to_wstring(port).c_str());
    Child child(each.command_line);
    ::SetEnvironmentVariableW(kChildPortVariable, nullptr);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(wait_listening(child, port));
    ASSERT_TRUE(child.running()) << "the listener ended";
    for (const auto reuse : kBothModes) {
      auto stolen = TcpListener::bind_loopback(port, reuse);
      ASSERT_FALSE(stolen) << "bound beside another process's listener";
      expect_os_error(stolen.error(), WSAEADDRINUSE);
    }
  }
}

}  // namespace
}  // namespace orvo::platform::os
