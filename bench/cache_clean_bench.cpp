// Sets clear_app_cache's clean-up (purge_app_caches) against `du -sb` then
// `rm -rf` on an identical tree of small and large files, in the same run.
//
// Usage: cache_clean_bench [MiB] [rounds]   (default 1024 MiB, 3 rounds)
//
// Each round builds the tree twice, once in the application's cache folder
// and once beside it, flushes both to disk, and times the two clean-ups, each
// up to the end of its own sync, in alternating order; the median of the
// rounds is printed with the ratio.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "platform/app.hpp"
#include "platform/headless/headless.hpp"
#include "shell/native_prefs/cache_cleanup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvo;

constexpr std::uint64_t kLargeFile = 16ull << 20;
constexpr std::uint64_t kSmallFile = 4096;
constexpr int kFilesPerFolder = 100;

// A fifth of the bytes in 4 KiB files (100 to a folder, two levels deep),
// the rest in 16 MiB files. Answers the bytes written.
std::uint64_t build_tree(const fs::path& root, std::uint64_t bytes) {
  const std::string large(kLargeFile, 'L');
  const std::string small(kSmallFile, 's');
  const std::uint64_t small_bytes = bytes / 5;
  std::uint64_t written = 0;
  for (std::uint64_t n = 0; written < bytes - small_bytes; ++n) {
    const fs::path folder = root / "large";
    fs::create_directories(folder);
    std::ofstream(folder / ("blob-" + std::to_string(n)), std::ios::binary) << large;
    written += large.size();
  }
  for (std::uint64_t n = 0; written < bytes; ++n) {
    const fs::path folder = root / "small" / std::to_string(n / (kFilesPerFolder * 10)) /
                            std::to_string(n / kFilesPerFolder);
    if (n % kFilesPerFolder == 0) fs::create_directories(folder);
    std::ofstream(folder / ("entry-" + std::to_string(n)), std::ios::binary) << small;
    written += small.size();
  }
  return written;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (mib == 0 || rounds <= 0) {
    std::fputs("usage: cache_clean_bench [MiB] [rounds]\n", stderr);
    return 2;
  }
  platform::headless::TempFolders temp;
  auto backend = std::make_shared<platform::headless::HeadlessBackend>();
  backend->set_folders(temp.folders());
  platform::Builder builder(backend);
  auto app = builder.build(config::build_generated_context(config::embedded_assets()));
  if (!app) {
    std::fprintf(stderr, "cache_clean_bench: %s\n", app.error().c_str());
    return 1;
  }
  const fs::path cache = temp.folders().cache;
  const fs::path copy = temp.root() / "copy";

  std::vector<double> ours, baseline;
  std::uint64_t freed = 0, bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    bytes = build_tree(cache / "node-compile-cache", mib << 20);
    build_tree(copy, mib << 20);
    if (std::system("sync") != 0) return 1;

    const std::string command =
        "du -sb '" + copy.string() + "' >/dev/null && rm -rf '" + copy.string() + "'";
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return 1;
    baseline.push_back(seconds_since(start));

    start = std::chrono::steady_clock::now();
    freed = native_prefs::purge_app_caches(app.value());
    ours.push_back(seconds_since(start));
    if (freed != bytes) {
      std::fprintf(stderr, "cache_clean_bench: freed %llu of %llu bytes\n",
                   static_cast<unsigned long long>(freed), static_cast<unsigned long long>(bytes));
      return 1;
    }
  }
  const double a = median(ours), b = median(baseline);
  std::printf("tree: %llu MiB (%d rounds, medians)\n", static_cast<unsigned long long>(mib),
              rounds);
  std::printf("clear_app_cache (purge_app_caches): %.3f s\n", a);
  std::printf("du -sb + rm -rf:                    %.3f s\n", b);
  std::printf("ratio: %.2f\n", a / b);
  return 0;
}
