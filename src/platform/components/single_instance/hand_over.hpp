#pragma once
// What a later start of the application hands to the running instance: its
// arguments and working folder, as one JSON message, and the limits every
// platform's single instance keeps to. The carrying (a Unix socket on Linux,
// a named pipe on Windows) is the platform's.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform::components::single_instance {

// The most a hand-over may hold; a running instance closes a connection
// that sends more, unread.
inline constexpr std::size_t kMaxHandOverBytes = 1 << 20;
// The running instance gives each hand-over this long to arrive whole.
inline constexpr std::chrono::milliseconds kHandOverDeadline{3000};
// Hand-overs read at the same time; a further one closes the oldest unread.
inline constexpr std::size_t kMaxHandOverConnections = 32;
// How long a later start keeps trying to reach the running instance, which
// may not listen yet (it decides it is the first before it listens).
inline constexpr std::chrono::milliseconds kConnectPatience{3000};
inline constexpr std::chrono::milliseconds kConnectRetry{50};

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// The hand-over message and its reading; nullopt for a message that is not one.
std::string encode_hand_over(const std::vector<std::string>& args, const std::string& cwd);
std::optional<HandOver> decode_hand_over(std::string_view message);

// What a later start sends. Arguments whose message would pass
// kMaxHandOverBytes are not sent: the running instance is asked only to
// show its window (the program's name alone), oversized is set, and the
// later start ends with exit code 1 instead of 0.
struct HandOverMessage {
  std::string message;
  bool oversized = false;
  // For the standard error of the later start when oversized, else empty.
  std::string notice;
};
HandOverMessage hand_over_message(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace orvo::platform::components::single_instance
