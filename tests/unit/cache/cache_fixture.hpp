#pragma once
// The application and folders of the cache clean-up's tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_app.hpp"

namespace orvo::native_prefs::test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes, 'x');
}

class CacheCleanup : public ::testing::Test {
 protected:
  test_support::TestApp app;
  fs::path cache() const { return app.folders().cache; }
  fs::path profiles() const { return app.folders().local_data / "EBWebView"; }
  fs::path outside() const { return app.folders().local_data.parent_path() / "outside"; }
};

}  // namespace orvo::native_prefs::test
