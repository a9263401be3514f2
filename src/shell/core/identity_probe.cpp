#include "shell/core/identity_probe.hpp"

#include <string>
#include <thread>
#include <vector>

#include "platform/os/fs.hpp"
#include "platform/os/socket.hpp"
#include "platform/os/system.hpp"
#include "platform/text.hpp"

namespace orvo::core {
namespace {

constexpr std::string_view kIdentityHeader = "x-vexo-desktop-instance";
constexpr std::size_t kInitialCapacity = 1024;
constexpr std::size_t kReadChunk = 512;
constexpr std::size_t kMaxBuffered = 8192;
constexpr std::size_t kFirstLineChars = 80;

// Splits at each '\n' and drops a '\r' that ends a line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_accepted(std::string_view received, std::string_view instance_id) {
  if (!platform::is_valid_utf8(received)) return false;
  const std::size_t blank = received.find("\r\n\r\n");
  const std::vector<std::string_view> lines = split_lines(received.substr(0, blank));
  const std::string_view status = lines.front();
  if (status.size() < 13) return false;
  const std::string_view head = status.substr(0, 13);
  if (head != "HTTP/1.1 204 " && head != "HTTP/1.0 204 ") return false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    if (!equals_ascii_case_insensitive(lines[i].substr(0, colon), kIdentityHeader)) continue;
    if (platform::trim_unicode_whitespace(lines[i].substr(colon + 1)) == instance_id) return true;
  }
  return false;
}

}  // namespace

std::string identity_request(const ServerAddress& address) {
  const std::uint32_t ip = address.ipv4;
  const std::string host = std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) +
                           "." + std::to_string((ip >> 8) & 0xff) + "." +
                           std::to_string(ip & 0xff) + ":" + std::to_string(address.port);
  return "GET /api/desktop/identity HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

platform::Result<void> judge_identity_response(std::string_view received,
                                               std::string_view instance_id) {
  if (is_accepted(received, instance_id)) return {};
  const std::string text = platform::utf8_lossy(received);
  const std::string_view first = platform::trim_unicode_whitespace(split_lines(text).front());
  if (first.empty()) return platform::Err{"empty response"};
  return platform::Err{"unexpected response: " +
                       std::string(platform::first_chars(first, kFirstLineChars))};
}

std::string format_timeout(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.ends_with('0')) fraction.pop_back();
    text += "." + fraction;
  }
  return text + "s";
}

platform::Result<void> probe_identity(const ServerAddress& address, std::string_view instance_id,
                                      std::chrono::milliseconds connect_timeout,
                                      std::chrono::milliseconds io_timeout) {
  using platform::Err;
  auto stream = platform::os::TcpStream::connect(address.ipv4, address.port, connect_timeout);
  if (!stream) return Err{"connect failed: " + stream.error()};
  if (auto set = stream->set_read_timeout(io_timeout); !set) {
    return Err{"socket setup failed: " + set.error()};
  }
  if (auto set = stream->set_write_timeout(io_timeout); !set) {
    return Err{"socket setup failed: " + set.error()};
  }
  if (auto written = stream->write_all(identity_request(address)); !written) {
    return Err{"request write failed: " + written.error()};
  }
  std::string received;
  received.reserve(kInitialCapacity);
  char chunk[kReadChunk];
  for (;;) {
    auto got = stream->read(chunk, sizeof chunk);
    if (!got) return Err{"no response within " + format_timeout(io_timeout) + ": " + got.error()};
    if (got.value() == 0) break;
    received.append(chunk, got.value());
    if (received.size() >= 4 && received.find("\r\n\r\n") != std::string::npos) break;
    if (received.size() >= kMaxBuffered) break;
  }
  return judge_identity_response(received, instance_id);
}

platform::Result<void> wait_for_server(platform::os::Child& child, const ServerAddress& address,
                                       std::string_view instance_id,
                                       const std::filesystem::path& log_path,
                                       std::uint64_t deadline_seconds, const WaitTimings& timings) {
  using platform::Err;
  using Clock = platform::os::MonotonicClock;
  const std::string log_text = platform::utf8_lossy(platform::os::path_text(log_path));
  const auto deadline = Clock::now() + std::chrono::seconds(deadline_seconds);
  std::string last = "no probe ran";
  std::uint64_t probes = 0;
  while (Clock::now() < deadline) {
    auto exited = child.try_wait();
    if (!exited) return Err{exited.error()};
    if (exited.value()) {
      return Err{std::string(kExitedEarlyText) + exited.value()->text() + "; see " + log_text};
    }
    ++probes;
    auto probe = probe_identity(address, instance_id, timings.connect_timeout, timings.io_timeout);
    if (probe) {
      auto after = child.try_wait();
      if (!after) return Err{after.error()};
      if (after.value()) {
        return Err{"orvo server exited during startup with " + after.value()->text() + "; see " +
                   log_text};
      }
      return {};
    }
    last = probe.error();
    std::this_thread::sleep_for(timings.pause);
  }
  return Err{"orvo server did not start within " + std::to_string(deadline_seconds) + " seconds (" +
             std::to_string(probes) + " probes, last: " + last + "); see " + log_text};
}

}  // namespace orvo::core
