#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
  void publish(const std::string& version, const test_support::MinisignKey& signer,
               std::optional<std::vector<test_support::TarEntry>> entries = std::nullopt) {
    const std::string name = "orvo-" + version + "-linux-x86_64.tar.gz";
    const fs::path package = dir_->path() / "served" / name;
    test_support::write_tar_gz(
        package, entries ? *entries : test_support::bundle_entries(version, "v" + version));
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
    config.log = [this](const std::string& line) {
      std::lock_guard hold(log_mutex_);
      log_.push_back(line);
    };
    for (TransportOptions* options : {&config.manifest_transport, &config.package_transport}) {
      options->ca_file = authority_->ca.string();
      options->low_speed_time = 2s;
    }
    return Updater(std::move(config));
  }

  // The lines the updater gave for the log, in order.
  std::vector<std::string> log_lines() {
    std::lock_guard hold(log_mutex_);
    return log_;
  }

  // The files in the download folder.
  std::vector<std::string> cached() const {
    std::vector<std::string> names;
    const fs::path folder = root_ / "cache" / "updates";
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The release found by a check, as the page holds it.
  std::unique_ptr<PendingUpdate> checked(const Updater& updating) {
    auto found = updating.check();
    EXPECT_TRUE(found.ok()) << found.error();
    if (!found.ok() || !found->has_value()) return nullptr;
    return std::make_unique<PendingUpdate>(std::move(**found));
  }

  static inline os::test::TempDir* dir_ = nullptr;
  static inline test_support::TestAuthority* authority_ = nullptr;
  static inline test_support::MinisignKey* key_ = nullptr;
  static inline test_support::MinisignKey* other_ = nullptr;
  static inline test_support::LoopbackServer* server_ = nullptr;
  fs::path root_;
  InstallLayout layout_;
  mutable std::mutex log_mutex_;
  mutable std::vector<std::string> log_;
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
  EXPECT_EQ(cached(), std::vector<std::string>{"orvo-0.5.0-linux-x86_64.1.tar.gz"});

  auto installed = updating.install(pending);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(test_support::read_file(layout_.dir / "VERSION"), "0.5.0\n");
  EXPECT_EQ(test_support::read_file(layout_.previous() / "VERSION"), "0.4.0\n");
  EXPECT_TRUE(cached().empty());

  const std::string length = std::to_string(pending.release().length);
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "update check: v0.5.0 offered (running v0.4.0)",
                "update install failed: the update has not been downloaded",
                "update download finished: v0.5.0, " + length + " bytes, signature verified",
                "update installed: v0.4.0 → v0.5.0, restarting",
            }));
}

TEST_F(UpdaterFlow, TwoInstallsAtOnceInstallOneUpdateAndRefuseTheOther) {
  publish("0.5.0", *key_);
  const Updater updating = updater();
  auto a = checked(updating);
  auto b = checked(updating);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(updating.download(*a, {}).ok());
  ASSERT_TRUE(updating.download(*b, {}).ok());
  // Two pending updates of one release never share a file.
  ASSERT_EQ(cached().size(), 2u);

  std::atomic<int> ready{0};
  Result<void> answers[2] = {Err{"not run"}, Err{"not run"}};
  std::thread calls[2];
  PendingUpdate* updates[2] = {a.get(), b.get()};
  for (int i = 0; i < 2; ++i) {
    calls[i] = std::thread([&, i] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      answers[i] = updating.install(*updates[i]);
    });
  }
  for (std::thread& call : calls) call.join();
  const int winner = answers[0].ok() ? 0 : 1;
  ASSERT_TRUE(answers[winner].ok()) << answers[winner].error();
  ASSERT_FALSE(answers[1 - winner].ok());
  EXPECT_EQ(answers[1 - winner].error(), "an update is already being installed");
  EXPECT_EQ(test_support::read_file(layout_.dir / "VERSION"), "0.5.0\n");
  EXPECT_EQ(test_support::read_file(layout_.previous() / "VERSION"), "0.4.0\n");
  EXPECT_FALSE(fs::exists(layout_.next()));
  EXPECT_FALSE(fs::exists(layout_.discard()));
  // The refused call touched nothing: its package still waits; the
  // installed one is gone.
  EXPECT_EQ(cached(), std::vector<std::string>{"orvo-0.5.0-linux-x86_64." +
                                               std::to_string(2 - winner) + ".tar.gz"});

  // Until the restart every later install is refused at once, before
  // anything is fetched.
  const std::size_t lines = log_lines().size();
  auto again = updating.download_and_install(*updates[1 - winner], {}, {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "an update is already being installed");
  EXPECT_EQ(cached().size(), 1u);
  const std::vector<std::string> all = log_lines();
  EXPECT_EQ(std::count(all.begin(), all.end(),
                       "update install failed: an update is already being installed"),
            2);
  EXPECT_EQ(all.size(), lines + 1);
}

TEST_F(UpdaterFlow, AFailedInstallRemovesItsPackageAndFreesTheFolder) {
  // Signed as it should be, but the archive is refused: every package goes.
  auto with_link = test_support::bundle_entries("0.5.0");
  with_link.push_back({"orvo/resources/link", test_support::TarEntry::Kind::Symlink, "/etc"});
  struct Case {
    const char* what;
    std::vector<test_support::TarEntry> entries;
    std::string error;
  };
  const Case cases[] = {
      {"symlink", with_link,
       "cannot install the update: the archive's entry orvo/resources/link is neither a regular "
       "file nor a folder"},
      {"wrong VERSION", test_support::bundle_entries("0.6.0"),
       "cannot install the update: the package's VERSION says 0.6.0, the manifest 0.5.0"},
  };
  const test_support::TreeSnapshot before = test_support::snapshot_tree(layout_.dir);
  const Updater updating = updater();
  for (const Case& c : cases) {
    publish("0.5.0", *key_, c.entries);
    auto pending = checked(updating);
    ASSERT_TRUE(pending) << c.what;
    ASSERT_TRUE(updating.download(*pending, {}).ok()) << c.what;
    ASSERT_EQ(cached().size(), 1u) << c.what;
    auto installed = updating.install(*pending);
    ASSERT_FALSE(installed.ok()) << c.what;
    EXPECT_EQ(installed.error(), c.error) << c.what;
    EXPECT_TRUE(cached().empty()) << c.what;
    EXPECT_EQ(test_support::snapshot_tree(layout_.dir), before) << c.what;
    EXPECT_EQ(log_lines().back(), "update install failed: " + c.error) << c.what;
    EXPECT_FALSE(updating.install(*pending).ok()) << c.what;  // nothing left to install
  }
  // A failed install gives the folder back: the next one goes through.
  publish("0.5.0", *key_);
  auto pending = checked(updating);
  ASSERT_TRUE(pending);
  auto installed = updating.download_and_install(*pending, {}, {});
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(test_support::read_file(layout_.dir / "VERSION"), "0.5.0\n");
  EXPECT_TRUE(cached().empty());
}

TEST_F(UpdaterFlow, FailuresAreLoggedWithoutQueriesOrSignatures) {
  publish("0.5.0", *key_);
  UpdaterConfig config = updater().config();
  config.endpoint = server_->url("/redirect-http/latest.json?token=secret");
  auto refused = Updater(config).check();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("?token=secret"), std::string::npos) << refused.error();
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0],
            "update check failed: cannot fetch the release manifest: the server redirected to a "
            "URL that is not https (" +
                server_->url("/files/latest.json").replace(0, 5, "http") + ")");

  publish("0.4.0", *key_);
  ASSERT_TRUE(updater().check().ok());
  EXPECT_EQ(log_lines().back(), "update check: up to date at v0.4.0");

  publish("0.5.0", *other_);
  const Updater updating = updater();
  auto pending = checked(updating);
  ASSERT_TRUE(pending);
  ASSERT_FALSE(updating.download(*pending, {}).ok());
  const std::string line = log_lines().back();
  EXPECT_TRUE(
      line.starts_with("update download failed: signature verification failed: the "
                       "package was signed with another key"))
      << line;
  // The signature's own line (base64 of the key id and the signature).
  const std::string& signature = pending->release().signature;
  const std::size_t from = signature.find('\n') + 1;
  const std::string signature_line = signature.substr(from, signature.find('\n', from) - from);
  ASSERT_GT(signature_line.size(), 80u);
  for (const std::string& logged : log_lines()) {
    EXPECT_EQ(logged.find(signature_line), std::string::npos) << logged;
  }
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
