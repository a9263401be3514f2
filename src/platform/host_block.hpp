#pragma once
// Local endpoints whose requests the web engine refuses, and the site data
// it can be told to forget.

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::platform {

// A host name or IP literal ("127.0.0.1", "localhost", "[::1]") and a port.
// A block of it covers every scheme (pages, sub-resources, fetches,
// sockets, workers and service workers alike).
struct HostPort {
  std::string host;
  std::uint16_t port = 0;

  bool operator==(const HostPort&) const = default;
};

}  // namespace orvo::platform
