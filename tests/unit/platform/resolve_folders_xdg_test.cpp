#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/app.hpp"

// The folders as the XDG variables and /proc name them.
namespace orvo::platform {
namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ResolveFolders, NamesEachFolderAfterTheIdentifier) {
  ScopedEnv config("XDG_CONFIG_HOME", "/tmp/x/config");
  ScopedEnv data("XDG_DATA_HOME", "/tmp/x/data");
  ScopedEnv cache("XDG_CACHE_HOME", "/tmp/x/cache");
  auto folders = resolve_folders("io.orvo.app");
  ASSERT_TRUE(folders.ok()) << folders.error();
  EXPECT_EQ(folders->config, "/tmp/x/config/io.orvo.app");
  EXPECT_EQ(folders->local_data, "/tmp/x/data/io.orvo.app");
  EXPECT_EQ(folders->cache, "/tmp/x/cache/io.orvo.app");
  EXPECT_EQ(folders->log, "/tmp/x/data/io.orvo.app/logs");
  EXPECT_EQ(folders->resource, std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace orvo::platform
