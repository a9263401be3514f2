// Starts the sample server through launch_server again and again and sets
// the time until the shell sees it ready against the time node itself needed
// to listen (the "listening on <port> after <ms>ms" line of server.log).
//
// Usage: server_start_bench [runs]   (default 10; VEXO_DESKTOP_NODE defaults
// to /usr/bin/node)

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/context.hpp"
#include "platform/app.hpp"
#include "platform/headless/headless.hpp"
#include "shell/core/start.hpp"
#include "shell/server/launch.hpp"
#include "shell/server/server_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvo;

// A file that can't be opened reads as an empty string, so a log that does not exist yet is just a
// log without a match to node_listen_ms.
std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The last "listening on <port> after <ms>ms" of the log, once it is there.
std::optional<double> node_listen_ms(const fs::path& log, std::uint16_t port) {
  // The port is part of the pattern, so lines written for other ports don't count.
  const std::regex line("listening on " + std::to_string(port) + " after ([0-9]+)ms");
  // 200 attempts with 5 ms sleeps give the line about a second to appear, plus the time spent
  // reading.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const std::string text = read_text(log);
    std::optional<double> last;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
      // Overwritten on each match, so the latest line wins when one port occurs more than once.
      last = std::stod((*it)[1].str());
    }
    if (last) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// Needs at least one value: with none, both indexes fall outside the vector. An even count
// averages the middle pair: 9, 3, 7, 5 sorts to 3, 5, 7, 9 and gives (5 + 7) / 2 = 6.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi turns text that is no number into 0, which max raises to one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  // The final 0 keeps a value already set in the environment.
  setenv("VEXO_DESKTOP_NODE", "/usr/bin/node", 0);

  platform::headless::TempFolders temp;
  const platform::Folders folders = temp.folders();
  // The recursive copy creates its target folder but not that folder's parent, so the parent has
  // to exist first.
  fs::create_directories(folders.resource / "resources");
  fs::copy(fs::path(ORVO_SOURCE_DIR) / "resources/server", folders.resource / "resources/server",
           fs::copy_options::recursive);
  auto backend = std::make_shared<platform::headless::HeadlessBackend>();
  backend->set_folders(folders);
  auto built =
      platform::Builder(backend).build(config::build_generated_context(config::embedded_assets()));
  if (!built) {
    std::fprintf(stderr, "headless build failed: %s\n", built.error().c_str());
    return 1;
  }
  const platform::App app = std::move(built.value());
  const std::string token = core::derive_api_token(std::nullopt);
  const fs::path log = folders.log / "server.log";

  std::printf("%4s  %6s  %12s  %12s  %12s\n", "run", "port", "ready_ms", "node_listen", "overhead");
  std::vector<double> ready_all, listen_all, overhead_all;
  for (int run = 1; run <= runs; ++run) {
    const std::string instance_id = core::new_instance_id();
    // Taken after the instance id is made, so that only launch_server is timed.
    const auto start = std::chrono::steady_clock::now();
    auto launched = server::launch_server(app, token, instance_id);
    const auto ready = std::chrono::steady_clock::now();
    if (!launched) {
      std::fprintf(stderr, "run %d failed: %s\n", run, launched.error().c_str());
      return 1;
    }
    const double ready_ms = std::chrono::duration<double, std::milli>(ready - start).count();
    // Port and pid are read out before the child is moved into the ServerProcess below; the pid is
    // still needed once that object is gone.
    const std::uint16_t port = launched->port;
    const std::uint32_t pid = launched->child.pid();
    {
      server::ServerProcess process(std::move(launched->child));
      const auto listen_ms = node_listen_ms(log, port);
      // A run without a listen line enters none of the three vectors, so they stay equally long
      // and describe the same runs.
      if (listen_ms) {
        ready_all.push_back(ready_ms);
        listen_all.push_back(*listen_ms);
        overhead_all.push_back(ready_ms - *listen_ms);
        std::printf("%4d  %6u  %12.1f  %12.1f  %12.1f\n", run, port, ready_ms, *listen_ms,
                    ready_ms - *listen_ms);
      } else {
        std::printf("%4d  %6u  %12.1f  %12s  %12s\n", run, port, ready_ms, "?", "?");
      }
    }  // released: stopped
    // Let the reaper finish before the next start.
    while (fs::exists("/proc/" + std::to_string(pid))) {
      // An exited process keeps its /proc entry until it is reaped, so the loop outlasts the exit
      // itself.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // median and max_element both need at least one measured run.
  if (!ready_all.empty()) {
    auto mean = [](const std::vector<double>& v) {
      // The 0.0 makes accumulate add in double; an int 0 would truncate every partial sum.
      return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    };
    // Each median is taken on its own, so the three need not add up: ready 100, 200, 300 and
    // listening 90, 150, 295 give overheads 10, 50, 5 with median 10, not 200 - 150.
    std::printf("\nmedian ready %.1f ms, node listening %.1f ms, overhead %.1f ms\n",
                median(ready_all), median(listen_all), median(overhead_all));
    std::printf("mean   ready %.1f ms, node listening %.1f ms, overhead %.1f ms (max %.1f)\n",
                mean(ready_all), mean(listen_all), mean(overhead_all),
                *std::max_element(overhead_all.begin(), overhead_all.end()));
    std::printf(
        "overhead = launch start to ready minus node's own start-to-listen time: "
        "spawn, port choice and the wait's detection delay (pause 25 ms)\n");
  }
  return 0;
}
