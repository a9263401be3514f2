// shell_standin: a stand-in for the shell in tests of what a child learns of
// its parent's death. It starts the program given after its options with a
// lifeline (VEXO_DESKTOP_LIFELINE_FD) and the parent-death signal, prints the
// child's pid on a line of its own and then waits until it is killed.
//
//   shell_standin [--from-thread] [--lifeline-only] PROGRAM [ARGS...]
//
// --from-thread spawns from a thread that ends right after the spawn (as
// the server's launch thread does); --lifeline-only leaves out the
// parent-death signal, so the lifeline is the only notice.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/os/process.hpp"

int main(int argc, char** argv) {
  namespace os = orvo::platform::os;
  int first = 1;
  bool from_thread = false;
  bool lifeline_only = false;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "--from-thread") == 0) {
      from_thread = true;
    } else if (std::strcmp(argv[first], "--lifeline-only") == 0) {
      lifeline_only = true;
    } else {
      break;
    }
  }
  if (first >= argc) {
    std::fputs("usage: shell_standin [--from-thread] [--lifeline-only] PROGRAM [ARGS...]\n",
               stderr);
    return 2;
  }
  os::ProcessOptions options;
  options.program = argv[first];
  for (int i = first + 1; i < argc; ++i) options.args.emplace_back(argv[i]);
  options.lifeline_env = "VEXO_DESKTOP_LIFELINE_FD";
  options.ends_with_us = !lifeline_only;
  options.stdin_from = os::StdioTarget::null();

  os::Child child;
  std::string error;
  auto start = [&] {
    auto spawned = os::spawn(options);
    if (spawned) {
      child = std::move(spawned.value());
    } else {
      error = spawned.error();
    }
  };
  if (from_thread) {
    std::thread(start).join();
  } else {
    start();
  }
  if (!error.empty()) {
    std::fprintf(stderr, "shell_standin: %s\n", error.c_str());
    return 1;
  }
  std::printf("%u\n", child.pid());
  std::fflush(stdout);
  for (;;) ::pause();
}
