#include "platform/components/single_instance/windows/single_instance.hpp"

#include <windows.h>
// windows.h first: sddl.h builds on its types.
#include <sddl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/system.hpp"
#include "platform/os/windows/error_text.hpp"
#include "platform/os/windows/wide.hpp"

namespace orvo::platform::components::single_instance {
namespace {

using Clock = std::chrono::steady_clock;

// Each read and write of a later start may take this long, as on Linux.
constexpr std::chrono::milliseconds kIoTimeout{3000};
constexpr std::size_t kLengthBytes = 4;
constexpr DWORD kReadChunk = 64 * 1024;

std::string last_error(const char* what) {
  return std::string(what) + ": " + os::windows::last_windows_error_text();
}

// A kernel handle, closed when dropped.
class Owned {
 public:
  Owned() = default;
  explicit Owned(HANDLE handle) : handle_(handle) {}
  ~Owned() { reset(); }
  Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (*this) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

Result<std::wstring> user_sid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return Err{last_error("open the process token")};
  }
  const Owned token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return Err{last_error("read the process token")};
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return Err{last_error("read the user's SID")};
  }
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

// Little-endian, as the pipe's length prefix is.
std::array<char, kLengthBytes> length_prefix(std::size_t size) {
  std::array<char, kLengthBytes> bytes{};
  for (std::size_t i = 0; i < kLengthBytes; ++i)
    bytes[i] = static_cast<char>((size >> (8 * i)) & 0xff);
  return bytes;
}

std::uint32_t read_length(const std::array<char, kLengthBytes>& bytes) {
  std::uint32_t size = 0;
  for (std::size_t i = 0; i < kLengthBytes; ++i) {
    size |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  return size;
}

// One overlapped read or write on a later start's end of the pipe, bounded
// by kIoTimeout: the bytes moved, or the error.
Result<DWORD> pipe_io(HANDLE pipe, bool write, char* data, DWORD size) {
  Owned event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return Err{last_error("create an event")};
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  const BOOL started = write ? ::WriteFile(pipe, data, size, nullptr, &overlapped)
                             : ::ReadFile(pipe, data, size, nullptr, &overlapped);
  if (!started && ::GetLastError() != ERROR_IO_PENDING) {
    return Err{os::windows::last_windows_error_text()};
  }
  DWORD moved = 0;
  if (::WaitForSingleObject(event.get(), static_cast<DWORD>(kIoTimeout.count())) != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe, &overlapped);
    ::GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
    return Err{os::windows::windows_error_text(ERROR_TIMEOUT)};
  }
  if (!::GetOverlappedResult(pipe, &overlapped, &moved, FALSE)) {
    return Err{os::windows::last_windows_error_text()};
  }
  return moved;
}

// A later start: hand the message to the running instance. Ok once it is
// written whole; then waits (bounded) for the running instance to close its
// end, which it does once it has read the message.
Result<void> hand_over(const std::wstring& pipe_name, const std::string& message) {
  const auto deadline = Clock::now() + kConnectPatience;
  Owned pipe;
  for (;;) {
    pipe = Owned(::CreateFileW(
        pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    // The running instance may not serve yet (it takes the mutex first), or
    // all its listening ends may be taken for a moment.
    const std::string error = last_error("connect");
    if (Clock::now() >= deadline) return Err{error};
    std::this_thread::sleep_for(kConnectRetry);
  }
  std::string framed;
  framed.reserve(kLengthBytes + message.size());
  const auto prefix = length_prefix(message.size());
  framed.append(prefix.data(), prefix.size());
  framed.append(message);
  std::size_t at = 0;
  while (at < framed.size()) {
    auto written = pipe_io(pipe.get(), true, framed.data() + at,
                           static_cast<DWORD>(std::min<std::size_t>(framed.size() - at, 1 << 20)));
    if (!written) return Err{"the running instance did not take the arguments: " + written.error()};
    if (*written == 0) return Err{"the running instance did not take the arguments"};
    at += *written;
  }
  char byte = 0;
  (void)pipe_io(pipe.get(), false, &byte, 1);  // until the running instance closes
  return {};
}

HandOver current_start() {
  HandOver start;
  start.args = os::process_arguments();
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  start.cwd = os::windows::to_utf8(cwd.wstring()).value_or("");
  return start;
}

}  // namespace

Result<InstanceNames> instance_names(std::string_view identifier) {
  auto wide = os::windows::to_wide(identifier);
  if (!wide) return Err{"the application identifier is not valid UTF-8"};
  // A backslash would name a folder of the object namespace.
  for (wchar_t& c : *wide) {
    if (c == L'\\' || c < 0x20) c = L'_';
  }
  auto sid = user_sid();
  if (!sid) return Err{sid.error()};
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
    return Err{last_error("read the session")};
  }
  const std::wstring stem = *wide + L"-single-instance-" + *sid;
  return InstanceNames{L"Local\\" + stem, L"\\\\.\\pipe\\" + stem + L"-" + std::to_wstring(session),
                       *sid};
}

// The running instance's side: the pipe's thread. One listening end waits
// for the next client; every connected end reads its message with
// overlapped I/O, all waited on together, each until its deadline.
class SingleInstance::Server {
 public:
  static Result<std::unique_ptr<Server>> start(const InstanceNames& names, HandOverPost post,
                                               std::chrono::milliseconds deadline) {
    std::unique_ptr<Server> server(new Server(names.pipe, std::move(post), deadline));
    // Only the user's own processes may connect or serve: a pipe's default
    // security lets everyone read, which would let anyone hold a connection.
    const std::wstring only_the_user = L"D:P(A;;GA;;;" + names.user + L")";
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            only_the_user.c_str(), SDDL_REVISION_1, &server->security_, nullptr)) {
      return Err{last_error("describe the pipe's security")};
    }
    server->attributes_.nLength = sizeof server->attributes_;
    server->attributes_.lpSecurityDescriptor = server->security_;
    server->attributes_.bInheritHandle = FALSE;
    server->stop_ = Owned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!server->stop_) return Err{last_error("create an event")};
    // The first end is made here, so that a name someone else serves is an
    // error of the claim. (Windows refuses it with FILE_FLAG_FIRST_PIPE_INSTANCE;
    // Wine does not, which is why the mutex decides.)
    auto listening = server->listen(true);
    if (!listening) return Err{listening.error()};
    server->listening_ = std::move(*listening);
    server->thread_ = std::thread([raw = server.get()] { raw->run(); });
    return server;
  }

  ~Server() {
    if (stop_) ::SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
    if (security_ != nullptr) ::LocalFree(security_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

 private:
  struct End {
    Owned pipe;
    Owned event;
    OVERLAPPED overlapped{};
    bool pending = false;
    Clock::time_point deadline{};
    std::array<char, kLengthBytes> prefix{};
    std::size_t prefix_got = 0;
    std::uint32_t length = 0;
    std::string message;
    std::vector<char> buffer;
  };

  Server(std::wstring pipe_name, HandOverPost post, std::chrono::milliseconds deadline)
      : pipe_name_(std::move(pipe_name)), post_(std::move(post)), deadline_(deadline) {}

  // A new listening end, its connect started.
  Result<std::unique_ptr<End>> listen(bool first) {
    auto end = std::make_unique<End>();
    end->event = Owned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!end->event) return Err{last_error("create an event")};
    end->overlapped.hEvent = end->event.get();
    end->pipe = Owned(::CreateNamedPipeW(
        pipe_name_.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 4096, kReadChunk, 0, &attributes_));
    if (!end->pipe) return Err{last_error("serve the instance pipe")};
    if (::ConnectNamedPipe(end->pipe.get(), &end->overlapped)) {
      ::SetEvent(end->event.get());
    } else if (const DWORD error = ::GetLastError(); error == ERROR_IO_PENDING) {
      end->pending = true;
    } else if (error == ERROR_PIPE_CONNECTED) {
      // A client came between making the end and waiting for one.
      ::SetEvent(end->event.get());
    } else {
      return Err{last_error("serve the instance pipe")};
    }
    return end;
  }

  void run() {
    for (;;) {
      if (!listening_) {
        if (auto listening = listen(false)) listening_ = std::move(*listening);
      }
      std::vector<HANDLE> waits = {stop_.get()};
      if (listening_) waits.push_back(listening_->event.get());
      const std::size_t first_connection = waits.size();
      for (const auto& end : connections_) waits.push_back(end->event.get());

      DWORD timeout = INFINITE;
      const auto now = Clock::now();
      for (const auto& end : connections_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end->deadline - now);
        timeout =
            std::min<DWORD>(timeout, static_cast<DWORD>(std::max<std::int64_t>(0, left.count())));
      }
      // Without a listening end (the system refused one), try again soon.
      if (!listening_) timeout = std::min<DWORD>(timeout, 100);

      const DWORD woke =
          ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
      if (woke == WAIT_OBJECT_0) break;
      if (woke == WAIT_FAILED) break;
      if (woke != WAIT_TIMEOUT) {
        const std::size_t index = woke - WAIT_OBJECT_0;
        if (listening_ && index == 1) {
          connected();
        } else if (index >= first_connection && index < waits.size()) {
          readable(connections_[index - first_connection].get());
        }
      }
      expire();
    }
    if (listening_) close(*listening_);
    for (auto& end : connections_) close(*end);
  }

  // Ends any I/O still under way (and waits for it, as it writes into the
  // end's buffer), then closes the end, which tells its client that the
  // message was taken, or refused.
  static void close(End& end) {
    if (end.pending) {
      ::CancelIoEx(end.pipe.get(), &end.overlapped);
      DWORD ignored = 0;
      ::GetOverlappedResult(end.pipe.get(), &end.overlapped, &ignored, TRUE);
      end.pending = false;
    }
    end.pipe.reset();
  }

  void connected() {
    std::unique_ptr<End> end = std::move(listening_);
    DWORD ignored = 0;
    const bool ok =
        !end->pending || ::GetOverlappedResult(end->pipe.get(), &end->overlapped, &ignored, FALSE);
    end->pending = false;
    if (auto listening = listen(false)) listening_ = std::move(*listening);
    if (!ok) {
      close(*end);
      return;
    }
    // At the cap the oldest connection makes room: a real hand-over is sent
    // at once after connecting, so the oldest is the likeliest idle.
    if (connections_.size() >= kMaxHandOverConnections) {
      close(*connections_.front());
      connections_.pop_front();
    }
    end->deadline = Clock::now() + deadline_;
    end->buffer.resize(kReadChunk);
    End* raw = end.get();
    connections_.push_back(std::move(end));
    read_more(raw);
  }

  void read_more(End* end) {
    const std::size_t want = end->prefix_got < kLengthBytes ? kLengthBytes - end->prefix_got
                                                            : end->length - end->message.size();
    ::ResetEvent(end->event.get());
    if (::ReadFile(end->pipe.get(), end->buffer.data(),
                   static_cast<DWORD>(std::min<std::size_t>(want, kReadChunk)), nullptr,
                   &end->overlapped) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      end->pending = true;  // done or not, its event tells
      return;
    }
    finish(end, false);
  }

  void readable(End* end) {
    DWORD got = 0;
    const bool ok = ::GetOverlappedResult(end->pipe.get(), &end->overlapped, &got, FALSE) != 0;
    end->pending = false;
    if (!ok) {
      finish(end, false);  // the client went before its message was whole
      return;
    }
    if (end->prefix_got < kLengthBytes) {
      std::memcpy(end->prefix.data() + end->prefix_got, end->buffer.data(), got);
      end->prefix_got += got;
      if (end->prefix_got == kLengthBytes) {
        end->length = read_length(end->prefix);
        if (end->length > kMaxHandOverBytes) {
          finish(end, false);  // refused unread
          return;
        }
        end->message.reserve(end->length);
      }
    } else {
      end->message.append(end->buffer.data(), got);
    }
    if (end->prefix_got == kLengthBytes && end->message.size() == end->length) {
      finish(end, true);
      return;
    }
    read_more(end);
  }

  void expire() {
    const auto now = Clock::now();
    while (true) {
      auto late = std::find_if(connections_.begin(), connections_.end(),
                               [now](const auto& end) { return end->deadline <= now; });
      if (late == connections_.end()) return;
      finish(late->get(), false);
    }
  }

  // Closes the connection and, for a whole message, hands it over.
  void finish(End* end, bool complete) {
    std::optional<HandOver> handed;
    if (complete) handed = decode_hand_over(end->message);
    close(*end);
    std::erase_if(connections_, [end](const auto& held) { return held.get() == end; });
    if (handed && post_) post_(std::move(*handed));
  }

  std::wstring pipe_name_;
  HandOverPost post_;
  std::chrono::milliseconds deadline_;
  PSECURITY_DESCRIPTOR security_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
  Owned stop_;
  std::unique_ptr<End> listening_;
  std::deque<std::unique_ptr<End>> connections_;
  std::thread thread_;
};

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(std::string_view identifier,
                                                              HandOverPost post,
                                                              ClaimOptions options) {
  auto names = instance_names(identifier);
  if (!names) return Err{"single instance: " + names.error()};
  Owned mutex(::CreateMutexW(nullptr, FALSE, names->mutex.c_str()));
  if (!mutex) return Err{"single instance: " + last_error("create the instance mutex")};
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    // Another start holds it. This one's handle goes at once, so that the
    // running instance's end leaves no mutex behind.
    mutex.reset();
    const HandOver start = options.this_start ? *options.this_start : current_start();
    const HandOverMessage prepared = hand_over_message(start.args, start.cwd);
    if (prepared.oversized) std::fputs(prepared.notice.c_str(), stderr);
    if (auto handed = hand_over(names->pipe, prepared.message); !handed) {
      return Err{"another instance is running but did not take the hand-over: " + handed.error()};
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Arguments that could not be handed over end this start with 1.
    std::_Exit(prepared.oversized ? 1 : 0);
  }

  auto server = Server::start(*names, std::move(post), options.deadline);
  if (!server) return Err{"single instance: " + server.error()};
  std::unique_ptr<SingleInstance> instance(new SingleInstance);
  instance->server_ = std::move(*server);
  instance->mutex_ = mutex.release();
  return instance;
}

SingleInstance::~SingleInstance() {
  release();
}

void SingleInstance::release() {
  server_.reset();
  if (mutex_ != nullptr) {
    ::CloseHandle(mutex_);
    mutex_ = nullptr;
  }
}

}  // namespace orvo::platform::components::single_instance
