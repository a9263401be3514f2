#include <gtest/gtest.h>

#include "integration/updater/loopback_server.hpp"
#include "integration/updater/tree_snapshot.hpp"
#include "platform/components/updater/updater.hpp"
#include "platform/json.hpp"
#include "support/files.hpp"
#include "support/update_fixtures.hpp"
#include "unit/os/temp_dir.hpp"

namespace orvo::platform::components::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A per-user install of 0.4.0, a release 0.5.0 on the loopback server signed
// with the build's key, and the updater between them.
class UpdaterFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new os::test::TempDir;
    authority_ =
        new test_support::TestAuthority(test_support::make_test_authority(dir_->path() / "tls"));
    key_ = new test_support::MinisignKey(test_support::make_minisign_key(dir_->path() / "key"));
    other_ = new test_support::MinisignKey(test_support::make_minisign_key(dir_->path() / "other"));
    fs::create_directories(dir_->path() / "served");
    server_ = new test_support::LoopbackServer(*authority_, dir_->path() / "served");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete other_;
    delete key_;
    delete authority_;
    delete dir_;
  }

  void SetUp() override {
    root_ = dir_->path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    layout_ = InstallLayout{root_ / "apps" / "orvo", "orvo"};
    test_support::write_file(layout_.executable(), "#!/bin/sh\necho old\n");
    fs::permissions(layout_.executable(), fs::perms(0755));
    test_support::write_file(layout_.dir / "VERSION", "0.4.0\n");
  }

  // Publishes the release: package, signature and manifest.
  void publish(const std::string& version, const test_support::MinisignKey& signer) {
    const std::string name = "orvo-" + version + "-linux-x86_64.tar.gz";
    const fs::path package = dir_->path() / "served" / name;
    test_support::write_tar_gz(package, test_support::bundle_entries(version, "v" + version));
    const std::string signature =
        test_support::minisign_sign(signer, package, trusted_comment_for(version, "linux-x86_64"));
    const Json manifest{{"version", version},
                        {"notes", "Release " + version},
                        {"pub_date", "2026-12-20T10:00:00Z"},
                        {"platforms",
                         {{"linux-x86_64",
                           {{"url", server_->url("/files/" + name)},
                            {"signature", test_support::base64_of(signature)},
                            {"length", fs::file_size(package)}}}}}};
    test_support::write_file(dir_->path() / "served" / "latest.json", manifest.dump());
  }

  Updater updater() const {
    UpdaterConfig config;
    config.endpoint = server_->url("/files/latest.json");
    config.pubkey = key_->configured();
    config.current_version = "0.4.0";
    config.download_dir = root_ / "cache" / "updates";
    config.layout = layout_;
    config.policy.dpkg_info_dir = root_ / "no-dpkg";
    for (TransportOptions* options : {&config.manifest_transport, &config.package_transport}) {
      options->ca_file = authority_->ca.string();
      options->low_speed_time = 2s;
    }
    return Updater(std::move(config));
  }

  static inline os::test::TempDir* dir_ = nullptr;
  static inline test_support::TestAuthority* authority_ = nullptr;
  static inline test_support::MinisignKey* key_ = nullptr;
  static inline test_support::MinisignKey* other_ = nullptr;
  static inline test_support::LoopbackServer* server_ = nullptr;
  fs::path root_;
  InstallLayout layout_;
};

TEST_F(UpdaterFlow, ChecksDownloadsVerifiesAndInstalls) {
  publish("0.5.0", *key_);
  const Updater updating = updater();
  auto checked = updating.check();
  ASSERT_TRUE(checked.ok()) << checked.error();
  ASSERT_TRUE(checked->has_value());
  EXPECT_EQ((*checked)->version, "0.5.0");
  EXPECT_EQ((*checked)->notes, "Release 0.5.0");

  PendingUpdate pending(std::move(**checked));
  std::uint64_t started = 0, downloaded = 0;
  DownloadEvents events;
  events.started = [&](std::uint64_t length) { started = length; };
  events.chunk = [&](std::uint64_t, std::uint64_t total) { downloaded = total; };
  EXPECT_FALSE(updating.install(pending).ok());  // nothing downloaded yet
  auto got = updating.download(pending, events);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(started, pending.release().length);
  EXPECT_EQ(downloaded, pending.release().length);
  const fs::path kept = root_ / "cache" / "updates" / "orvo-0.5.0-linux-x86_64.tar.gz";
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(kept.string() + ".part"));

  auto installed = updating.install(pending);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(test_support::read_file(layout_.dir / "VERSION"), "0.5.0\n");
  EXPECT_EQ(test_support::read_file(layout_.previous() / "VERSION"), "0.4.0\n");
  EXPECT_FALSE(fs::exists(kept));
}

TEST_F(UpdaterFlow, NoUpdateWhenTheReleaseIsNotNewer) {
  publish("0.4.0", *key_);
  auto checked = updater().check();
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_FALSE(checked->has_value());
}

TEST_F(UpdaterFlow, APackageOfAnotherKeyIsRefusedAndNothingIsKept) {
  publish("0.5.0", *other_);
  const Updater updating = updater();
  const test_support::TreeSnapshot before = test_support::snapshot_tree(layout_.dir);
  auto checked = updating.check();
  ASSERT_TRUE(checked.ok() && checked->has_value());
  PendingUpdate pending(std::move(**checked));
  auto got = updating.download(pending, {});
  ASSERT_FALSE(got.ok());
  EXPECT_NE(
      got.error().find("signature verification failed: the package was signed with another key"),
      std::string::npos)
      << got.error();
  EXPECT_TRUE(fs::is_empty(root_ / "cache" / "updates"));
  EXPECT_FALSE(updating.install(pending).ok());
  EXPECT_EQ(test_support::snapshot_tree(layout_.dir), before);
}

TEST_F(UpdaterFlow, ASystemInstallIsRefusedBeforeAnythingIsFetched) {
  test_support::write_file(root_ / "no-dpkg" / "orvo.list", layout_.dir.string() + "\n");
  UpdaterConfig config = updater().config();
  config.endpoint = "https://127.0.0.1:9/never-asked";
  auto checked = Updater(config).check();
  ASSERT_FALSE(checked.ok());
  EXPECT_NE(checked.error().find("was installed by the system package manager"), std::string::npos)
      << checked.error();
}

TEST_F(UpdaterFlow, WithoutItsOwnFoldersTheUpdaterTouchesNothing) {
  publish("0.5.0", *key_);
  UpdaterConfig config = updater().config();
  config.layout = InstallLayout{};
  auto checked = Updater(config).check();
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), "cannot update orvo: the folder it runs from is not known");

  config = updater().config();
  config.download_dir.clear();
  const Updater updating(config);
  auto found = updating.check();
  ASSERT_TRUE(found.ok() && found->has_value());
  PendingUpdate pending(std::move(**found));
  auto got = updating.download(pending, {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "cannot download the update: the cache folder is not known");
}

TEST_F(UpdaterFlow, LeftoversAreRemovedBeforeTheFirstCommand) {
  test_support::write_file(root_ / "cache" / "updates" / "orvo-0.5.0-linux-x86_64.tar.gz.part",
                           "x");
  test_support::write_file(layout_.next() / "VERSION", "0.5.0\n");
  publish("0.4.0", *key_);
  ASSERT_TRUE(updater().check().ok());
  EXPECT_TRUE(fs::is_empty(root_ / "cache" / "updates"));
  EXPECT_FALSE(fs::exists(layout_.next()));
}

}  // namespace
}  // namespace orvo::platform::components::updater
