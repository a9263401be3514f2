/*
 * Declares a single identity probe of a server address and a wait tied to a child process, both
 * given the instance id to expect and both reporting failure through a Result that carries no
 * value on success.
 */
#pragma once
// Proving that the server on the loopback port is ours, and waiting for it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os/process.hpp"
#include "platform/result.hpp"

namespace orvo::lib {

struct ServerAddress {
  std::uint32_t ipv4 = 0x7f000001;  // host byte order: 127.0.0.1
  // Zero is only a placeholder: set the real port before use.
  std::uint16_t port = 0;
};

platform::Result<void> probe_identity(const ServerAddress& address, std::string_view instance_id,
                                      std::chrono::milliseconds connect_timeout,
                                      std::chrono::milliseconds io_timeout);

struct WaitTimings {
  // Kept in nanoseconds so that a caller can choose pauses below a millisecond; the default
  // converts to 25,000,000.
  std::chrono::nanoseconds pause = std::chrono::milliseconds(25);
  std::chrono::milliseconds connect_timeout{1000};
  std::chrono::milliseconds io_timeout{2000};
};

// The deadline is a bare count of whole seconds, unlike the typed durations in timings.
platform::Result<void> wait_for_server(platform::os::Child& child, const ServerAddress& address,
                                       std::string_view instance_id,
                                       const std::filesystem::path& log_path,
                                       std::uint64_t deadline_seconds,
                                       const WaitTimings& timings = {});

}  // namespace orvo::lib
