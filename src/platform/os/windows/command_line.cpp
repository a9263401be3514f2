#include "platform/os/windows/command_line.hpp"

namespace orvo::platform::os::windows {

std::string quote_windows_argument(std::string_view argument) {
  const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  out.reserve(argument.size() + 2);
  if (quote) out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The run of backslashes before a quote is doubled, then the quote escaped.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (quote) {
    // The closing quote must not be escaped by trailing backslashes.
    out.append(backslashes, '\\');
    out.push_back('"');
  }
  return out;
}

std::string join_windows_command_line(std::string_view program,
                                      const std::vector<std::string>& arguments) {
  std::string line;
  line.push_back('"');
  line.append(program);
  line.push_back('"');
  for (const auto& argument : arguments) {
    line.push_back(' ');
    line.append(quote_windows_argument(argument));
  }
  return line;
}

}  // namespace orvo::platform::os::windows
