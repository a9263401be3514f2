#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

#include "shell/native_prefs/cache_cleanup.hpp"
#include "unit/cache/cache_fixture.hpp"

// A folder that refuses removal, made with POSIX modes or the Linux
// immutable flag.
namespace orvo::native_prefs {
namespace {

namespace fs = std::filesystem;

using test::CacheCleanup;
using test::write_file;

// Makes one folder refuse to give up its entries for as long as it lives:
// read-only for an ordinary user, immutable for root (who ignores modes).
class ProtectedFolder {
 public:
  explicit ProtectedFolder(fs::path path) : path_(std::move(path)) {
    if (geteuid() != 0) {
      fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
      active_ = true;
      return;
    }
    active_ = set_immutable(true);
  }
  ~ProtectedFolder() {
    if (!active_) return;
    if (geteuid() != 0) {
      fs::permissions(path_, fs::perms::owner_all);
    } else {
      set_immutable(false);
    }
  }
  bool active() const { return active_; }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  fs::path path_;
  bool active_ = false;
};

TEST_F(CacheCleanup, RemovalThatStopsPartWayCountsWhatWent) {
  const fs::path cache_folder = profiles() / "Default" / "Cache";
  write_file(cache_folder / "gone", 100);
  write_file(cache_folder / "locked" / "kept", 300);
  write_file(profiles() / "Default" / "Code Cache" / "after", 40);
  ProtectedFolder locked(cache_folder / "locked");
  if (!locked.active()) GTEST_SKIP() << "cannot protect a folder here";
  // 400 before, 300 left; the clean-up goes on with Code Cache.
  EXPECT_EQ(purge_app_caches(app.app()), 140u);
  EXPECT_TRUE(fs::exists(cache_folder / "locked" / "kept"));
  EXPECT_FALSE(fs::exists(cache_folder / "gone"));
  EXPECT_FALSE(fs::exists(profiles() / "Default" / "Code Cache"));
}

TEST_F(CacheCleanup, RemovalThatFailsAtOnceCountsZero) {
  const fs::path folder = cache() / "held";
  write_file(folder / "inner" / "kept", 300);
  ProtectedFolder locked(folder / "inner");
  if (!locked.active()) GTEST_SKIP() << "cannot protect a folder here";
  EXPECT_EQ(remove_dir_measured(folder), 0u);
  EXPECT_EQ(dir_size(folder), 300u);
}

}  // namespace
}  // namespace orvo::native_prefs
