// What a crash handler may call on Windows: the clock and the log append,
// with no allocation.

#include "platform/os/signal_safe.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/os/fs.hpp"
#include "platform/os/system.hpp"
#include "windows/support/test_folder.hpp"

namespace orvo::platform::os {
namespace {

namespace fs = std::filesystem;

TEST(SignalSafeWindows, AppendLineJoinsCutsAndRotates) {
  test::TestFolder dir;
  const std::string folder = path_text(dir.path() / "logs");
  const std::string path = folder + "\\desktop.log";
  const std::string rotated = path + ".1";
  signal_safe::LogFile log{folder.c_str(), path.c_str(), rotated.c_str(), 20};
  const char* first[] = {"one ", nullptr, "two\n"};
  signal_safe::append_line(log, first, 3);
  EXPECT_EQ(read_file(fs::u8path(path)).value(), "one two\n") << "the folder was made";
  const char* second[] = {"three three three\n"};
  signal_safe::append_line(log, second, 1);
  EXPECT_EQ(read_file(fs::u8path(path)).value(), "one two\nthree three three\n")
      << "26 bytes: not above 20 before this line";
  signal_safe::append_line(log, first, 3);
  EXPECT_EQ(read_file(fs::u8path(rotated)).value(), "one two\nthree three three\n");
  EXPECT_EQ(read_file(fs::u8path(path)).value(), "one two\n");

  const std::string big(5000, 'x');
  const char* long_line[] = {big.c_str(), "\n"};
  signal_safe::LogFile plain{nullptr, path.c_str(), nullptr, 0};
  ASSERT_TRUE(remove_file(fs::u8path(path)).ok());
  signal_safe::append_line(plain, long_line, 2);
  EXPECT_EQ(read_file(fs::u8path(path)).value(), std::string(4096, 'x')) << "cut at 4 KiB";

  const std::uint64_t before = utc_now_millis();
  const std::uint64_t now = signal_safe::utc_now_millis();
  const std::uint64_t after = utc_now_millis();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace orvo::platform::os
