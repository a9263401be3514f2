#include "platform/network_proxy.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace orvo::platform {
namespace {

using Env = std::function<std::optional<std::string>(const char* name)>;

std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The first of the two names with a value that is not blank.
std::optional<std::string> first_set(const Env& env, const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    if (auto value = env(name)) {
      std::string text = trimmed(*value);
      if (!text.empty()) return text;
    }
  }
  return std::nullopt;
}

std::string with_scheme(std::string uri) {
  if (uri.find("://") == std::string::npos) uri = "http://" + uri;
  return uri;
}

// An address or a network ("10.0.0.0/8", "fe80::1") is kept as it is.
bool is_address(const std::string& entry) {
  return std::all_of(entry.begin(), entry.end(),
                     [](char c) {
                       return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '.' ||
                              c == ':' || c == '/';
                     }) &&
         entry.find_first_of(".:") != std::string::npos;
}

void add_unique(std::vector<std::string>& list, std::string entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
}

}  // namespace

ProxyPlan proxy_plan_from_environment(const Env& env) {
  ProxyPlan plan;
  const auto http = first_set(env, "http_proxy", "HTTP_PROXY");
  const auto https = first_set(env, "https_proxy", "HTTPS_PROXY");
  const auto all = first_set(env, "all_proxy", "ALL_PROXY");
  if (!http && !https && !all) return plan;

  std::vector<std::string> ignore;
  if (auto exceptions = first_set(env, "no_proxy", "NO_PROXY")) {
    std::string_view rest = *exceptions;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string entry = trimmed(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      std::transform(entry.begin(), entry.end(), entry.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (entry.empty()) continue;
      if (entry == "*") {
        plan.mode = ProxyPlan::Mode::None;
        return plan;
      }
      if (is_address(entry) || entry.starts_with("*.")) {
        add_unique(ignore, entry);
        continue;
      }
      if (entry.front() == '.') entry.erase(0, 1);
      if (entry.empty()) continue;
      add_unique(ignore, entry);
      add_unique(ignore, "*." + entry);
    }
  }
  for (const char* loopback : {"127.0.0.1", "localhost", "::1"}) add_unique(ignore, loopback);

  plan.mode = ProxyPlan::Mode::Custom;
  if (all) plan.default_proxy = with_scheme(*all);
  if (http) plan.schemes.emplace_back("http", with_scheme(*http));
  if (https) plan.schemes.emplace_back("https", with_scheme(*https));
  plan.ignore_hosts = std::move(ignore);
  return plan;
}

}  // namespace orvo::platform
