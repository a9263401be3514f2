#pragma once
// A Windows environment block: names compare without regard to case. Pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform::os::windows {

struct EnvVar {
  std::string name;
  std::string value;
};

// True when the names are equal with ASCII letters compared without case.
bool env_names_equal(std::string_view a, std::string_view b);

// Sets the variable: one whose name differs only in case is replaced and
// keeps its spelling; otherwise the variable is appended.
void set_env(std::vector<EnvVar>& environment, std::string_view name, std::string value);

std::optional<std::string> get_env(const std::vector<EnvVar>& environment, std::string_view name);

}  // namespace orvo::platform::os::windows
