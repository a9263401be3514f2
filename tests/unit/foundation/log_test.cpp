#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/headless.hpp"
#include "platform/panic.hpp"
#include "platform/thread.hpp"
#include "shell/core/log.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace orvo::core {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LogTimestamp, FormatsUtcDates) {
  struct Case {
    std::uint64_t millis;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1797830234083, "2026-12-21T05:17:14.083Z"},
      {1797830234007, "2026-12-21T05:17:14.007Z"},
      {1798761599999, "2026-12-31T23:59:59.999Z"},
      {1798761600000, "2027-01-01T00:00:00.000Z"},
      {1835395200000, "2028-02-29T00:00:00.000Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {4107542400000, "2100-03-01T00:00:00.000Z"},  // 2100 has no 29 February
      {4107542399999, "2100-02-28T23:59:59.999Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_timestamp(c.millis), c.text) << c.millis;
  }
}

class LogFile : public ::testing::Test {
 protected:
  test_support::TestApp app;
  fs::path dir() const { return app.folders().log; }
  fs::path log() const { return dir() / "desktop.log"; }
};

TEST_F(LogFile, FirstLineCreatesTheFileAndKeepsMessageUnchanged) {
  log_line(app.app(), "first\nsecond line");
  const auto text = read_file(log());
  ASSERT_EQ(text.size(), 24 + 1 + std::string("first\nsecond line").size() + 1);
  EXPECT_EQ(text.substr(23, 2), "Z ");
  EXPECT_EQ(text.substr(25), "first\nsecond line\n");
  EXPECT_FALSE(fs::exists(dir() / "desktop.log.1"));
  ASSERT_NE(log_dir_cell(), nullptr);
  EXPECT_EQ(*log_dir_cell(), dir());
}

TEST_F(LogFile, RotatesOnlyAbove262144Bytes) {
  fs::create_directories(dir());
  for (const std::size_t size : {262144u, 262145u}) {
    fs::remove(dir() / "desktop.log.1");
    std::ofstream(log(), std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    log_line(app.app(), "next");
    if (size == 262144u) {
      EXPECT_FALSE(fs::exists(dir() / "desktop.log.1"));
      EXPECT_EQ(fs::file_size(log()), size + 30);
    } else {
      EXPECT_EQ(fs::file_size(dir() / "desktop.log.1"), size);
      EXPECT_EQ(lines_of(read_file(log())).size(), 1u);
    }
  }
}

TEST_F(LogFile, RotationReplacesTheOlderGeneration) {
  fs::create_directories(dir());
  std::ofstream(dir() / "desktop.log.1") << "old generation";
  std::ofstream(log(), std::ios::binary) << std::string(300000, 'y');
  log_line(app.app(), "after rotation");
  EXPECT_EQ(fs::file_size(dir() / "desktop.log.1"), 300000u);
  EXPECT_NE(read_file(log()).find("after rotation"), std::string::npos);
}

TEST_F(LogFile, TwoThreadsAcrossTheLimitRotateOnceAndKeepLinesWhole) {
  fs::create_directories(dir());
  const std::string before(262145, 'z');
  std::ofstream(log(), std::ios::binary) << before;
  const std::string a(5000, 'a'), b(5000, 'b');
  std::thread first([&] { log_line(app.app(), a); });
  std::thread second([&] { log_line(app.app(), b); });
  first.join();
  second.join();
  EXPECT_EQ(read_file(dir() / "desktop.log.1"), before);
  const auto lines = lines_of(read_file(log()));
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    const auto message = line.substr(25);
    EXPECT_TRUE(message == a || message == b);
  }
}

TEST_F(LogFile, FolderDeletedWhileRunningIsRecreated) {
  log_line(app.app(), "one");
  fs::remove_all(dir());
  log_line(app.app(), "two");
  const auto lines = lines_of(read_file(log()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(25), "two");
}

struct Recorded {
  int calls = 0;
  platform::PanicInfo last;
};

TEST_F(LogFile, PanicBeforeTheFolderIsKnownWritesNothingButCallsThePrevious) {
  Recorded recorded;
  auto hook = make_panic_hook([&](const platform::PanicInfo& info) {
    ++recorded.calls;
    recorded.last = info;
  });
  hook(platform::PanicInfo{"early", std::nullopt});
  EXPECT_EQ(recorded.calls, 1);
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(LogFile, PanicEntryNamesThreadLocationAndMessage) {
  log_line(app.app(), "startup");
  Recorded recorded;
  platform::set_panic_hook(make_panic_hook([&](const platform::PanicInfo&) { ++recorded.calls; }));

  auto named = platform::spawn_joinable<int>({"server-monitor", 0},
                                             []() -> int { platform::panic("disk full"); });
  ASSERT_TRUE(named.ok());
  EXPECT_FALSE(named->join().ok());

  auto unnamed =
      platform::spawn_joinable<int>({"", 0}, []() -> int { throw std::runtime_error("boom"); });
  ASSERT_TRUE(unnamed.ok());
  EXPECT_FALSE(unnamed->join().ok());

  platform::mark_main_thread();
  auto hook = platform::take_panic_hook();
  hook(platform::PanicInfo{std::nullopt, platform::PanicLocation{"src/shell/server", 10, 5}});

  EXPECT_EQ(recorded.calls, 3);
  const auto text = read_file(log());
  EXPECT_NE(text.find(" PANIC v0.4.0 on thread 'server-monitor' at "), std::string::npos) << text;
  EXPECT_NE(text.find("log_test.cpp:"), std::string::npos);
  EXPECT_NE(text.find(": disk full\n"), std::string::npos);
  EXPECT_NE(text.find(" PANIC v0.4.0 on thread '<unnamed>' at unknown location: boom\n"),
            std::string::npos);
  EXPECT_NE(text.find(" PANIC v0.4.0 on thread 'main' at src/shell/server:10:5: "
                      "non-string panic payload\n"),
            std::string::npos);
  // A stack trace follows each entry's first line, with numbered frames.
  EXPECT_NE(text.find("   0: "), std::string::npos);
}

}  // namespace
}  // namespace orvo::core
