#include "shell/server/log_tail.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace orvo::server {
namespace {

class LogTailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("orvo-log-tail-" + std::to_string(::getpid()) + ".log");
  }
  void TearDown() override { std::filesystem::remove(path_); }
  void write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::filesystem::path path_;
};

TEST_F(LogTailTest, MissingFileIsEmpty) {
  EXPECT_EQ(read_log_tail(path_), "");
}

TEST_F(LogTailTest, SmallFileWholeAndTrimmed) {
  write("\n  listening on 38471\r\n\n");
  EXPECT_EQ(read_log_tail(path_), "listening on 38471");
  write("");
  EXPECT_EQ(read_log_tail(path_), "");
}

TEST_F(LogTailTest, CharacterCutAtTheStartBecomesReplacement) {
  // "é" is two bytes; the tail starts at its second byte.
  write("x\xc3\xa9" + std::string(1023, 'a'));
  EXPECT_EQ(read_log_tail(path_), "\xef\xbf\xbd" + std::string(1023, 'a'));
}

TEST_F(LogTailTest, LargeFileShowsOnlyTheLastKilobyte) {
  std::string big(5 * 1024 * 1024, 'o');
  big += "last line";
  write(big);
  const std::string tail = read_log_tail(path_);
  EXPECT_EQ(tail.size(), 1024u);
  EXPECT_TRUE(tail.ends_with("ooolast line"));
}

}  // namespace
}  // namespace orvo::server
