#include "platform/os/windows/environment.hpp"

#include <algorithm>

namespace orvo::platform::os::windows {

bool env_names_equal(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return upper(x) == upper(y); });
}

void set_env(std::vector<EnvVar>& environment, std::string_view name, std::string value) {
  auto found = std::find_if(environment.begin(), environment.end(),
                            [&](const EnvVar& var) { return env_names_equal(var.name, name); });
  if (found != environment.end()) {
    found->value = std::move(value);
  } else {
    environment.push_back({std::string(name), std::move(value)});
  }
}

std::optional<std::string> get_env(const std::vector<EnvVar>& environment, std::string_view name) {
  for (const EnvVar& var : environment) {
    if (env_names_equal(var.name, name)) return var.value;
  }
  return std::nullopt;
}

}  // namespace orvo::platform::os::windows
