#pragma once
// The web engine's proxy rule: the user's proxy from the environment serves
// other hosts, the loopback addresses are always reached directly.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvo::platform {

struct ProxyPlan {
  enum class Mode {
    System,  // no proxy in the environment: the desktop's own settings
    None,    // no_proxy="*": everything directly
    Custom,  // the proxies below, never for ignore_hosts
  };
  Mode mode = Mode::System;
  std::optional<std::string> default_proxy;                  // all_proxy
  std::vector<std::pair<std::string, std::string>> schemes;  // ("http", uri), ("https", uri)
  // Host names, "*.domain" patterns and addresses reached directly: those of
  // no_proxy, then 127.0.0.1, localhost and ::1.
  std::vector<std::string> ignore_hosts;
};

// Reads http_proxy (else HTTP_PROXY), https_proxy (else HTTPS_PROXY),
// all_proxy (else ALL_PROXY) and no_proxy (else NO_PROXY) through env; empty
// values count as unset. A proxy written without a scheme is taken as
// http://. A no_proxy entry "example.com" or ".example.com" covers the name
// and every name below it.
ProxyPlan proxy_plan_from_environment(
    const std::function<std::optional<std::string>(const char* name)>& env);

}  // namespace orvo::platform
