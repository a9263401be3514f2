// The per-user folders the OS layer gives on Windows: the known folders of
// the user's profile.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/os/fs.hpp"
#include "platform/os/system.hpp"

namespace orvo::platform::os {
namespace {

// The path in lower case, for comparisons the file system makes without case.
std::wstring folded(const std::filesystem::path& path) {
  std::wstring text = path.lexically_normal().native();
  ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

TEST(KnownFoldersWindows, TheRootsLieInTheUsersProfile) {
  auto config = xdg_config_home();
  auto data = xdg_data_home();
  auto cache = xdg_cache_home();
  ASSERT_TRUE(config.ok()) << config.error();
  ASSERT_TRUE(data.ok()) << data.error();
  ASSERT_TRUE(cache.ok()) << cache.error();

  // Under Wine the profile is the prefix's drive_c/users/<user>.
  const auto profile = env_utf8("USERPROFILE");
  ASSERT_TRUE(profile);
  const std::wstring base = folded(std::filesystem::u8path(*profile)) + L"\\";
  for (const auto* folder : {&config.value(), &data.value(), &cache.value()}) {
    EXPECT_TRUE(folded(*folder).starts_with(base)) << path_text(*folder);
    EXPECT_TRUE(os::is_directory(*folder)) << path_text(*folder);
    EXPECT_TRUE(folder->is_absolute()) << path_text(*folder);
  }
  EXPECT_EQ(folded(*data), folded(*cache)) << "caches live in the local data folder";
  EXPECT_NE(folded(*config), folded(*data)) << "settings roam, data stays local";
  EXPECT_TRUE(folded(*config).ends_with(L"\\appdata\\roaming")) << path_text(*config);
  EXPECT_TRUE(folded(*data).ends_with(L"\\appdata\\local")) << path_text(*data);
  EXPECT_EQ(xdg_runtime_dir(), std::nullopt);
}

}  // namespace
}  // namespace orvo::platform::os
