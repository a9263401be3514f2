#include <gtest/gtest.h>

#include <cstdlib>

#include "integration/updater/loopback_server.hpp"
#include "platform/components/updater/transport.hpp"
#include "support/files.hpp"
#include "unit/os/temp_dir.hpp"

namespace orvo::platform::components::updater {
namespace {

using namespace std::chrono_literals;

class Transport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new os::test::TempDir;
    authority_ =
        new test_support::TestAuthority(test_support::make_test_authority(dir_->path() / "tls"));
    std::filesystem::create_directories(dir_->path() / "served");
    std::string bytes(300 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
    test_support::write_file(dir_->path() / "served" / "pkg", bytes);
    size_ = bytes.size();
    server_ = new test_support::LoopbackServer(*authority_, dir_->path() / "served");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete authority_;
    delete dir_;
  }

  static TransportOptions options() {
    TransportOptions chosen;
    chosen.ca_file = authority_->ca.string();
    chosen.connect_timeout = 10s;
    chosen.total_timeout = 20s;
    chosen.low_speed_bytes = 1000;
    chosen.low_speed_time = 1s;
    return chosen;
  }

  std::filesystem::path part() const { return dir_->path() / "download" / "pkg.part"; }

  static inline os::test::TempDir* dir_ = nullptr;
  static inline test_support::TestAuthority* authority_ = nullptr;
  static inline test_support::LoopbackServer* server_ = nullptr;
  static inline std::uint64_t size_ = 0;
};

TEST_F(Transport, StreamsTheWholePackageWithItsEvents) {
  std::filesystem::create_directories(part().parent_path());
  for (const char* path : {"/files/pkg", "/redirect/pkg"}) {
    std::uint64_t started = 0, chunks = 0, last = 0;
    DownloadEvents events;
    events.started = [&](std::uint64_t length) { started = length; };
    events.chunk = [&](std::uint64_t chunk, std::uint64_t total) {
      chunks += chunk;
      last = total;
    };
    auto got = download_to_file(server_->url(path), size_, part(), options(), events);
    ASSERT_TRUE(got.ok()) << path << ": " << got.error();
    EXPECT_EQ(started, size_);
    EXPECT_EQ(chunks, size_);
    EXPECT_EQ(last, size_);
    EXPECT_EQ(test_support::read_file(part()),
              test_support::read_file(dir_->path() / "served" / "pkg"));
  }
}

TEST_F(Transport, EveryFailureAnswersItsErrorAndLeavesNoPartialFile) {
  std::filesystem::create_directories(part().parent_path());
  TransportOptions untrusted = options();
  untrusted.ca_file = authority_->other_ca.string();
  struct Case {
    const char* what;
    std::string path;
    std::uint64_t length;
    TransportOptions options;
    std::string error;
  };
  const std::string prefix = "cannot download the update: ";
  const Case cases[] = {
      {"redirect to http", "/redirect-http/pkg", size_, options(),
       prefix + "the server redirected to a URL that is not https (http://127.0.0.1:"},
      {"announced more than the manifest", "/files/pkg", size_ - 1, options(),
       prefix + "the server announced more than the expected " + std::to_string(size_ - 1) +
           " bytes"},
      {"announced less than the manifest", "/files/pkg", size_ + 1, options(),
       prefix + "the server announced " + std::to_string(size_) + " bytes, the manifest " +
           std::to_string(size_ + 1)},
      {"endless body", "/endless", 1 << 20, options(),
       prefix + "the package is longer than the manifest's 1048576 bytes"},
      {"truncated", "/truncated/pkg", size_, options(), prefix + "the transfer ended early after "},
      {"stalled", "/stalled/pkg", size_, options(),
       prefix + "the transfer stalled or ran out of time ("},
      {"untrusted authority", "/files/pkg", size_, untrusted,
       prefix + "the server's certificate is not trusted ("},
      {"missing", "/files/nothing", size_, options(), prefix + "the server answered HTTP 404"},
  };
  for (const Case& c : cases) {
    test_support::write_file(part(), "left from before");
    auto got = download_to_file(server_->url(c.path), c.length, part(), c.options, {});
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error().substr(0, c.error.size()), c.error) << c.what << ": " << got.error();
    EXPECT_FALSE(std::filesystem::exists(part())) << c.what;
  }
}

TEST_F(Transport, TheManifestFetchIsBoundedAndHttpsOnly) {
  auto small = fetch_bounded(server_->url("/files/pkg"), 1 << 20, options());
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(small->size(), size_);

  const std::string prefix = "cannot fetch the release manifest: ";
  auto capped = fetch_bounded(server_->url("/files/pkg"), 64 * 1024, options());
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error(), prefix + "the server announced more than the expected 65536 bytes");
  auto endless = fetch_bounded(server_->url("/endless"), 64 * 1024, options());
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error(), prefix + "the answer is larger than 65536 bytes");
  auto redirected = fetch_bounded(server_->url("/redirect-http/pkg"), 1 << 20, options());
  ASSERT_FALSE(redirected.ok());
  EXPECT_NE(redirected.error().find("redirected to a URL that is not https"), std::string::npos);
  auto plain = fetch_bounded("http://127.0.0.1:9/latest.json", 1 << 20, options());
  ASSERT_FALSE(plain.ok());
}

TEST_F(Transport, TheManifestIsFollowedOnlyWithinItsOrigin) {
  // The same files on another port of the host.
  test_support::LoopbackServer other(*authority_, dir_->path() / "served");
  const std::string other_port = other.url("").substr(std::string("https://127.0.0.1:").size());
  const std::string own = server_->url("").substr(std::string("https://").size());

  auto within = fetch_bounded(server_->url("/redirect/pkg"), 1 << 20, options());
  ASSERT_TRUE(within.ok()) << within.error();
  EXPECT_EQ(within->size(), size_);
  for (const std::string& path :
       {"/redirect-to/" + other_port + "/pkg", std::string("/redirect-host/pkg")}) {
    auto away = fetch_bounded(server_->url(path), 1 << 20, options());
    ASSERT_FALSE(away.ok()) << path;
    EXPECT_EQ(away.error(), "the release manifest was redirected away from " + own) << path;
  }

  // The package is bound by its signature, not by where it lives.
  std::filesystem::create_directories(part().parent_path());
  auto package = download_to_file(server_->url("/redirect-to/" + other_port + "/pkg"), size_,
                                  part(), options(), {});
  EXPECT_TRUE(package.ok()) << package.error();
}

TEST_F(Transport, TheEnvironmentCannotWidenTrustOrAddAProxy) {
  std::filesystem::create_directories(part().parent_path());
  // Each of these would point a default libcurl (or its TLS library) at the
  // authority, or route the request through a proxy that does not exist.
  const std::string ca = authority_->ca.string();
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) ::setenv(name, ca.c_str(), 1);
  ::setenv("SSL_CERT_DIR", authority_->ca.parent_path().c_str(), 1);
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::setenv(name, "http://127.0.0.1:9", 1);
  }
  TransportOptions untrusted = options();
  untrusted.ca_file = authority_->other_ca.string();
  auto refused = download_to_file(server_->url("/files/pkg"), size_, part(), untrusted, {});
  auto direct = download_to_file(server_->url("/files/pkg"), size_, part(), options(), {});
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR", "https_proxy",
                           "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("certificate is not trusted"), std::string::npos)
      << refused.error();
  EXPECT_TRUE(direct.ok()) << direct.error();
}

}  // namespace
}  // namespace orvo::platform::components::updater
