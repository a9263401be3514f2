// url_tool: parses URLs given as JSON lines on standard input.
//
// Each input line: {"input": "...", "base": "..." or null}
// Each output line: the URL API members href, protocol, username, password, host,
// hostname, port, pathname, search and hash, or {"failure": "<error text>"}.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/url/url.hpp"

namespace {

nlohmann::json describe(const std::string& line) {
  namespace url = orvo::platform::url;
  nlohmann::json request;
  try {
    request = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    return {{"failure", std::string("bad request: ") + e.what()}};
  }
  if (!request.is_object() || !request.contains("input") || !request["input"].is_string()) {
    return {{"failure", "bad request: no input"}};
  }
  const std::string input = request["input"].get<std::string>();
  const bool has_base = request.contains("base") && request["base"].is_string();
  auto parsed =
      has_base ? url::parse(input, request["base"].get<std::string>()) : url::parse(input);
  if (!parsed) return {{"failure", parsed.error()}};
  const url::Url& u = *parsed;
  return {{"href", u.href()},
          {"protocol", u.protocol()},
          {"username", u.username()},
          {"password", u.password()},
          {"host", u.host()},
          {"hostname", u.hostname()},
          {"port", u.port() ? std::to_string(*u.port()) : ""},
          {"pathname", u.pathname()},
          {"search", u.search()},
          {"hash", u.hash()},
          {"origin", u.origin()}};
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    // Replacement, not an exception, for bytes that are not UTF-8.
    std::cout << describe(line).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << '\n';
  }
  std::cout.flush();
  return 0;
}
