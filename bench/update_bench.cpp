// The updater's own work set against the command-line tools on one package
// of about 200 MB, from the same loopback HTTPS server, side by side:
//   download + verify   vs  curl -o, then minisign -V
//   extract + swap      vs  tar xzf (and tar xzf followed by sync, since the
//                           updater flushes the new tree before the swap)
// and the peak resident size of this process while it downloads.
//
// Usage: update_bench [megabytes] [runs]   (default 200 and 3; needs
// python3, openssl, minisign, curl and tar)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "integration/updater/loopback_server.hpp"
#include "platform/components/updater/install.hpp"
#include "platform/components/updater/manifest.hpp"
#include "platform/components/updater/minisign.hpp"
#include "platform/components/updater/transport.hpp"

namespace upd = orvo::platform::components::updater;
namespace ts = orvo::test_support;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// VmRSS or VmHWM of this process in KiB.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size() + 1);
  }
  return -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "update_bench: %s\n", what.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  char pattern[] = "/tmp/orvo-update-bench-XXXXXX";
  check(::mkdtemp(pattern) != nullptr, "mkdtemp failed");
  const fs::path root = pattern;
  const std::string q = ts::shell_quote(root.string());

  // A bundle of incompressible files (the worst case for the transfer and
  // a fair one for gzip), packed and signed by the tools themselves.
  std::printf("making a %d MB package in %s ...\n", megabytes, root.c_str());
  ts::run_command("mkdir -p " + q + "/src/orvo/resources " + q + "/served && cd " + q +
                  "/src/orvo && printf '#!/bin/sh\\n' > orvo && chmod 755 orvo && echo 0.5.0 > "
                  "VERSION && for i in $(seq 1 " +
                  std::to_string(std::max(1, megabytes / 10)) +
                  "); do head -c 10485760 /dev/urandom > resources/blob$i; done && tar czf " + q +
                  "/served/pkg.tar.gz -C " + q + "/src orvo");
  const ts::TestAuthority authority = ts::make_test_authority(root / "tls");
  const ts::MinisignKey key = ts::make_minisign_key(root / "key");
  const std::string comment = upd::trusted_comment_for("0.5.0", "linux-x86_64");
  const std::string signature = ts::minisign_sign(key, root / "served" / "pkg.tar.gz", comment);
  const std::uint64_t length = fs::file_size(root / "served" / "pkg.tar.gz");
  auto parsed_key = upd::parse_public_key(key.configured());
  check(parsed_key.ok(), "the key does not parse");
  ts::LoopbackServer server(authority, root / "served");
  const std::string url = server.url("/files/pkg.tar.gz");
  upd::TransportOptions options;
  options.ca_file = authority.ca.string();

  std::vector<double> ours_download, tools_download, ours_install, tar_install, tar_sync_install;
  long rss_before = 0, rss_peak = 0;
  for (int run = 0; run < runs; ++run) {
    // download + verify
    const fs::path part = root / "ours.part";
    rss_before = status_kib("VmRSS:");
    long peak = rss_before;
    upd::DownloadEvents events;
    events.chunk = [&](std::uint64_t, std::uint64_t total) {
      if (total % (8 << 20) < (256 << 10)) peak = std::max(peak, status_kib("VmRSS:"));
    };
    auto start = Clock::now();
    auto got = upd::download_to_file(url, length, part, options, events);
    check(got.ok(), got.ok() ? "" : got.error());
    auto verified = upd::verify_file(*parsed_key, signature, part, comment);
    check(verified.ok(), verified.ok() ? "" : verified.error());
    ours_download.push_back(seconds_since(start));
    rss_peak = std::max(rss_peak, peak);

    start = Clock::now();
    ts::run_command("curl -s --cacert " + ts::shell_quote(authority.ca.string()) + " -o " + q +
                    "/tools.tar.gz " + ts::shell_quote(url) + " && minisign -V -q -p " +
                    ts::shell_quote(key.public_file.string()) + " -x " + q +
                    "/served/pkg.tar.gz.minisig -m " + q + "/tools.tar.gz");
    tools_download.push_back(seconds_since(start));

    // extract + swap (into a fresh install of the same package each time)
    ts::run_command("rm -rf " + q + "/apps && mkdir -p " + q + "/apps && cp -r " + q +
                    "/src/orvo " + q + "/apps/orvo && echo 0.4.0 > " + q +
                    "/apps/orvo/VERSION && sync");
    const upd::InstallLayout layout{root / "apps" / "orvo", "orvo"};
    start = Clock::now();
    auto installed = upd::install_bundle(layout, part, "0.5.0");
    ours_install.push_back(seconds_since(start));
    check(installed.ok(), installed.ok() ? "" : installed.error());

    ts::run_command("rm -rf " + q + "/tar && mkdir -p " + q + "/tar && sync");
    start = Clock::now();
    ts::run_command("tar xzf " + q + "/tools.tar.gz -C " + q + "/tar");
    tar_install.push_back(seconds_since(start));
    ts::run_command("rm -rf " + q + "/tar && mkdir -p " + q + "/tar && sync");
    start = Clock::now();
    ts::run_command("tar xzf " + q + "/tools.tar.gz -C " + q + "/tar && sync");
    tar_sync_install.push_back(seconds_since(start));
    fs::remove(part);
  }

  const double mb = static_cast<double>(length) / 1e6;
  std::printf("package: %.1f MB, %d runs, medians\n", mb, runs);
  std::printf("download + verify (updater)      %7.3f s  %7.1f MB/s\n", median(ours_download),
              mb / median(ours_download));
  std::printf("curl -o + minisign -V            %7.3f s  %7.1f MB/s  ratio %.2f\n",
              median(tools_download), mb / median(tools_download),
              median(ours_download) / median(tools_download));
  std::printf("extract + flush + swap (updater) %7.3f s\n", median(ours_install));
  std::printf("tar xzf                          %7.3f s  ratio %.2f\n", median(tar_install),
              median(ours_install) / median(tar_install));
  std::printf("tar xzf && sync                  %7.3f s  ratio %.2f\n", median(tar_sync_install),
              median(ours_install) / median(tar_sync_install));
  std::printf("resident size while downloading: %ld KiB before, %ld KiB at most (+%ld KiB)\n",
              rss_before, rss_peak, rss_peak - rss_before);
  ts::run_command("rm -rf " + q);
  return 0;
}
