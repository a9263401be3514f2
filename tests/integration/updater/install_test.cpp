#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "integration/updater/tree_snapshot.hpp"
#include "platform/components/updater/install.hpp"
#include "support/files.hpp"
#include "support/update_fixtures.hpp"
#include "unit/os/temp_dir.hpp"

namespace orvo::platform::components::updater {
namespace {

using test_support::TarEntry;
namespace fs = std::filesystem;

// An installed bundle "<tmp>/apps/orvo" of version 0.4.0.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    layout_ = InstallLayout{dir_.path() / "apps" / "orvo", "orvo"};
    make_tree(layout_.dir, "0.4.0", "old");
  }

  static void make_tree(const fs::path& dir, const std::string& version,
                        const std::string& marker) {
    test_support::write_file(dir / "orvo", "#!/bin/sh\necho " + marker + "\n");
    ::chmod((dir / "orvo").c_str(), 0755);
    test_support::write_file(dir / "VERSION", version + "\n");
    test_support::write_file(dir / "resources" / "server.cjs", "// " + marker + "\n");
  }

  fs::path archive(const std::vector<TarEntry>& entries, const std::string& name = "pkg.tar.gz") {
    const fs::path path = dir_.path() / name;
    test_support::write_tar_gz(path, entries);
    return path;
  }

  static std::string version_of(const fs::path& tree) {
    return test_support::read_file(tree / "VERSION");
  }

  os::test::TempDir dir_;
  InstallLayout layout_;
};

TEST_F(Install, SwapsTheNewTreeInAndKeepsOnePreviousGeneration) {
  const test_support::TreeSnapshot old_tree = test_support::snapshot_tree(layout_.dir);
  auto first =
      install_bundle(layout_, archive(test_support::bundle_entries("0.5.0", "five")), "0.5.0");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(version_of(layout_.dir), "0.5.0\n");
  EXPECT_EQ(test_support::read_file(layout_.dir / "resources" / "server.cjs"), "// five\n");
  EXPECT_EQ(test_support::snapshot_tree(layout_.previous()), old_tree);
  struct stat st {};
  ASSERT_EQ(::stat(layout_.executable().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  auto second =
      install_bundle(layout_, archive(test_support::bundle_entries("0.6.0", "six")), "0.6.0");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(version_of(layout_.dir), "0.6.0\n");
  EXPECT_EQ(version_of(layout_.previous()), "0.5.0\n");
  for (const fs::path& gone : {layout_.next(), layout_.discard()}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  // Nothing else appeared beside the bundle.
  std::size_t siblings = 0;
  for (const auto& entry : fs::directory_iterator(layout_.dir.parent_path())) {
    (void)entry;
    ++siblings;
  }
  EXPECT_EQ(siblings, 2u);
}

TEST_F(Install, EveryBadArchiveIsRefusedAndTheTreeStaysAsItWas) {
  auto bundle = [](auto edit) {
    auto entries = test_support::bundle_entries("0.5.0");
    edit(entries);
    return entries;
  };
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    std::string error;
  };
  const Case cases[] = {
      {"dot-dot", bundle([](auto& e) {
         e.push_back({"orvo/../../evil", TarEntry::Kind::File, "x"});
       }),
       "the archive's entry orvo/../../evil goes up with .."},
      {"absolute path", bundle([](auto& e) {
         e.push_back({"/tmp/orvo-evil", TarEntry::Kind::File, "x"});
       }),
       "the archive holds an absolute name /tmp/orvo-evil"},
      {"symlink", bundle([](auto& e) {
         e.push_back({"orvo/resources/link", TarEntry::Kind::Symlink, "/etc/passwd"});
       }),
       "the archive's entry orvo/resources/link is neither a regular file nor a folder"},
      {"hard link", bundle([](auto& e) {
         e.push_back({"orvo/again", TarEntry::Kind::Hardlink, "orvo/VERSION"});
       }),
       "the archive's entry orvo/again is neither a regular file nor a folder"},
      {"two top folders", bundle([](auto& e) {
         e.push_back({"other/x", TarEntry::Kind::File, "x"});
       }),
       "the archive has more than one top folder"},
      {"no executable", bundle([](auto& e) { e.erase(e.begin() + 1); }),
       "the package has no executable orvo"},
      {"executable without x bit", bundle([](auto& e) { e[1].mode = 0644; }),
       "the package has no executable orvo"},
      {"no VERSION", bundle([](auto& e) { e.erase(e.begin() + 2); }),
       "the package has no VERSION file"},
      {"wrong VERSION", test_support::bundle_entries("0.6.0"),
       "the package's VERSION says 0.6.0, the manifest 0.5.0"},
      {"empty", {}, "the package is empty"},
  };
  const test_support::TreeSnapshot before = test_support::snapshot_tree(layout_.dir);
  for (const Case& c : cases) {
    auto installed = install_bundle(layout_, archive(c.entries), "0.5.0");
    ASSERT_FALSE(installed.ok()) << c.what;
    EXPECT_EQ(installed.error(), "cannot install the update: " + c.error) << c.what;
    EXPECT_EQ(test_support::snapshot_tree(layout_.dir), before) << c.what;
    EXPECT_FALSE(fs::exists(layout_.next())) << c.what;
    EXPECT_FALSE(fs::exists(layout_.previous())) << c.what;
  }
  EXPECT_FALSE(fs::exists("/tmp/orvo-evil"));
  EXPECT_FALSE(fs::exists(dir_.path() / "evil"));

  test_support::write_file(dir_.path() / "junk.tar.gz", "not an archive at all");
  auto junk = install_bundle(layout_, dir_.path() / "junk.tar.gz", "0.5.0");
  ASSERT_FALSE(junk.ok());
  EXPECT_NE(junk.error().find("the package is not a readable .tar.gz"), std::string::npos)
      << junk.error();
  EXPECT_EQ(test_support::snapshot_tree(layout_.dir), before);
}

TEST_F(Install, AnInstalledBundleOfOurOwnMayBeUpdated) {
  EXPECT_TRUE(check_installable(layout_, {dir_.path() / "no-dpkg"}).ok());
}

TEST_F(Install, RefusesAFolderOfASystemPackage) {
  const fs::path info = dir_.path() / "dpkg-info";
  test_support::write_file(info / "other.list", "/usr/bin/true\n");
  test_support::write_file(info / "orvo.list", "/.\n/opt\n" + layout_.dir.string() + "\n" +
                                                   layout_.executable().string());
  auto checked = check_installable(layout_, {info});
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), "this copy of orvo in " + layout_.dir.string() +
                                 " was installed by the system package manager; update it with "
                                 "the package manager");
  // A package that only lists a longer name is not ours.
  test_support::write_file(info / "orvo.list", "/.\n" + layout_.dir.string() + "-tools\n");
  EXPECT_TRUE(check_installable(layout_, {info}).ok());
}

TEST_F(Install, RefusesAParentFolderItCannotWrite) {
  const fs::path parent = layout_.dir.parent_path();
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(parent.c_str(), 0555);
  std::string error;
  if (::geteuid() != 0) {
    auto checked = check_installable(layout_, {dir_.path() / "no-dpkg"});
    error = checked ? "" : checked.error();
  } else {
    // Root may write anywhere: the check runs as an ordinary user.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      auto checked = check_installable(layout_, {dir_.path() / "no-dpkg"});
      const std::string text = checked ? "" : checked.error();
      (void)!::write(pipe_fds[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) error.append(buffer, got);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(error, "cannot update orvo in " + layout_.dir.string() + ": its folder " +
                       parent.string() + " is not writable (Permission denied (os error 13))");
}

TEST_F(Install, RefusesAFolderThatIsNotAnInstalledBundle) {
  fs::remove(layout_.dir / "VERSION");
  auto checked = check_installable(layout_, {dir_.path() / "no-dpkg"});
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), "cannot update orvo in " + layout_.dir.string() +
                                 ": it is not an installed bundle (it has no VERSION file)");
}

TEST_F(Install, LeftoversOfAnInterruptedInstallAreCleanedAtStart) {
  // Killed while extracting: a partial new tree.
  make_tree(layout_.next(), "0.5.0", "half");
  fs::remove(layout_.next() / "orvo");
  test_support::write_file(layout_.discard() / "x", "being removed");
  const test_support::TreeSnapshot installed = test_support::snapshot_tree(layout_.dir);
  clean_leftovers(layout_);
  EXPECT_FALSE(fs::exists(layout_.next()));
  EXPECT_FALSE(fs::exists(layout_.discard()));
  EXPECT_EQ(test_support::snapshot_tree(layout_.dir), installed);

  // Killed after the exchange: the old tree waits at .next, an older
  // generation still at .previous.
  fs::rename(layout_.dir, layout_.next());
  make_tree(layout_.dir, "0.5.0", "new");
  make_tree(layout_.previous(), "0.3.0", "older");
  const test_support::TreeSnapshot new_tree = test_support::snapshot_tree(layout_.dir);
  clean_leftovers(layout_);
  EXPECT_FALSE(fs::exists(layout_.next()));
  EXPECT_FALSE(fs::exists(layout_.discard()));
  EXPECT_EQ(version_of(layout_.previous()), "0.4.0\n");
  EXPECT_EQ(test_support::snapshot_tree(layout_.dir), new_tree);

  // A staging tree without a readable VERSION goes too.
  fs::create_directories(layout_.next() / "resources");
  clean_leftovers(layout_);
  EXPECT_FALSE(fs::exists(layout_.next()));
  EXPECT_EQ(version_of(layout_.previous()), "0.4.0\n");
}

TEST_F(Install, AStagingFolderFoundDuringASessionIsLeftToTheNextStart) {
  // It may be another install's: only the cleaning at start removes it.
  make_tree(layout_.next(), "0.5.0", "half");
  const test_support::TreeSnapshot staged = test_support::snapshot_tree(layout_.next());
  const test_support::TreeSnapshot installed = test_support::snapshot_tree(layout_.dir);
  const fs::path package = archive(test_support::bundle_entries("0.5.0", "five"));
  auto refused = install_bundle(layout_, package, "0.5.0");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "cannot install the update: " + layout_.next().string() +
                                 " already exists (what an interrupted install left goes at the "
                                 "next start)");
  EXPECT_EQ(test_support::snapshot_tree(layout_.next()), staged);
  EXPECT_EQ(test_support::snapshot_tree(layout_.dir), installed);

  clean_leftovers(layout_);
  auto done = install_bundle(layout_, package, "0.5.0");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(test_support::read_file(layout_.dir / "resources" / "server.cjs"), "// five\n");
  EXPECT_EQ(version_of(layout_.previous()), "0.4.0\n");
}

TEST_F(Install, AFullDiskAnswersTheSystemsReason) {
  // A small file system of its own holds the install; only root may mount one.
  const fs::path small = dir_.path() / "small";
  fs::create_directories(small);
  if (::geteuid() != 0 || ::mount("orvo-test", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  const InstallLayout layout{small / "orvo", "orvo"};
  make_tree(layout.dir, "0.4.0", "old");
  const test_support::TreeSnapshot before = test_support::snapshot_tree(layout.dir);
  // A megabyte that gzip cannot shrink much, so the archive itself is small
  // enough to read but the tree it holds is not.
  std::string big(1 << 20, '\0');
  std::uint32_t state = 12345;
  for (char& byte : big) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  auto entries = test_support::bundle_entries("0.5.0");
  entries.push_back({"orvo/resources/big.bin", TarEntry::Kind::File, big});
  auto installed = install_bundle(layout, archive(entries), "0.5.0");
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(),
            "cannot install the update: cannot write the new tree: No space left on device (os "
            "error 28)");
  EXPECT_EQ(test_support::snapshot_tree(layout.dir), before);
  EXPECT_FALSE(fs::exists(layout.next()));
}

}  // namespace
}  // namespace orvo::platform::components::updater
