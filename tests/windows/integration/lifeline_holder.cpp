// lifeline_holder: stands in for the shell in the lifeline's test. It starts
// the program given with a lifeline (VEXO_DESKTOP_LIFELINE_FD) and nothing
// else that would end it with this process, prints the program's process id
// on a line of its own, and waits until it is ended from outside.
//
//   lifeline_holder PROGRAM [ARGS...]

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/process.hpp"
#include "platform/os/system.hpp"

int main() {
  namespace os = orvo::platform::os;
  // The arguments as UTF-8, whatever the code page.
  const std::vector<std::string> args = os::process_arguments();
  if (args.size() < 2) {
    std::fputs("usage: lifeline_holder PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  os::ProcessOptions options;
  options.program = std::filesystem::path(std::u8string(args[1].begin(), args[1].end()));
  options.args.assign(args.begin() + 2, args.end());
  options.lifeline_env = "VEXO_DESKTOP_LIFELINE_FD";
  options.stdin_from = os::StdioTarget::null();
  auto child = os::spawn(options);
  if (!child) {
    std::fprintf(stderr, "lifeline_holder: %s\n", child.error().c_str());
    return 1;
  }
  std::printf("%u\n", child->pid());
  std::fflush(stdout);
  for (;;) ::Sleep(INFINITE);
}
