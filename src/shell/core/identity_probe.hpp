#pragma once
// Proving that the server on the loopback port is ours, and waiting for it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os/process.hpp"
#include "platform/result.hpp"

namespace orvo::core {

struct ServerAddress {
  std::uint32_t ipv4 = 0x7f000001;  // host byte order: 127.0.0.1
  std::uint16_t port = 0;
};

// The one request the probe sends, with "127.0.0.1:<port>" as the host.
std::string identity_request(const ServerAddress& address);

// Judges the bytes a probe received: success only for a 204 status line with
// the identity header carrying instance_id in the head; else
// "unexpected response: {}" with the first line, or "empty response".
platform::Result<void> judge_identity_response(std::string_view received,
                                               std::string_view instance_id);

// A time-out as a number followed by its unit: "2s", "500ms", "1.5s".
std::string format_timeout(std::chrono::milliseconds timeout);

platform::Result<void> probe_identity(const ServerAddress& address, std::string_view instance_id,
                                      std::chrono::milliseconds connect_timeout,
                                      std::chrono::milliseconds io_timeout);

struct WaitTimings {
  std::chrono::nanoseconds pause = std::chrono::milliseconds(25);
  std::chrono::milliseconds connect_timeout{1000};
  std::chrono::milliseconds io_timeout{2000};
};

// How wait_for_server's failure begins when the server ended before it
// ever answered.
inline constexpr std::string_view kExitedEarlyText = "orvo server exited early with ";

platform::Result<void> wait_for_server(platform::os::Child& child, const ServerAddress& address,
                                       std::string_view instance_id,
                                       const std::filesystem::path& log_path,
                                       std::uint64_t deadline_seconds,
                                       const WaitTimings& timings = {});

}  // namespace orvo::core
