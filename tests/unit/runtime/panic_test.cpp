#include "platform/panic.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "platform/thread.hpp"
#include "unit/runtime/recording_hook.hpp"

namespace orvo::platform {
namespace {

using test::RecordingHook;

TEST(DefaultPanicReport, NamesThreadLocationAndMessage) {
  mark_main_thread();
  const struct {
    PanicInfo info;
    const char* expected;
  } cases[] = {
      {{"disk full", PanicLocation{"src/shell/server.cpp", 10, 5}},
       "thread 'main' panicked at src/shell/server.cpp:10:5:\ndisk full\n"},
      {{std::nullopt, std::nullopt},
       "thread 'main' panicked at unknown location:\nnon-string panic payload\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    default_panic_report(c.info);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
  }
}

TEST(PanicHook, TakingItLeavesTheDefaultInPlace) {
  mark_main_thread();
  int calls = 0;
  auto original = take_panic_hook();
  set_panic_hook([&](const PanicInfo&) { ++calls; });
  report_panic(PanicInfo{"seen by the hook", std::nullopt});
  EXPECT_EQ(calls, 1);

  PanicHook taken = take_panic_hook();
  ::testing::internal::CaptureStderr();
  report_panic(PanicInfo{"seen by the default", std::nullopt});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "thread 'main' panicked at unknown location:\nseen by the default\n");
  EXPECT_EQ(calls, 1);
  taken(PanicInfo{});
  EXPECT_EQ(calls, 2);
  set_panic_hook(std::move(original));
}

TEST(PanicHook, PanicRunsTheHookOnceThenUnwindsWithTheMessage) {
  RecordingHook hook;
  try {
    panic("explicit failure");
    FAIL() << "panic returned";
  } catch (const PanicUnwind& unwind) {
    EXPECT_EQ(unwind.message, "explicit failure");
  }
  const auto seen = hook.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].info.message, "explicit failure");
  ASSERT_TRUE(seen[0].info.location.has_value());
  EXPECT_NE(seen[0].info.location->file.find("panic_test.cpp"), std::string::npos);
}

TEST(PanicHook, APanicInsideTheHookGetsTheDefaultReportAndDoesNotRecurse) {
  mark_main_thread();
  auto original = take_panic_hook();
  int calls = 0;
  set_panic_hook([&](const PanicInfo&) {
    ++calls;
    panic("inside the hook");
  });
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(panic("outer"), PanicUnwind);
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 1);
  EXPECT_NE(report.find("panicked at "), std::string::npos);
  EXPECT_NE(report.find(":\ninside the hook\n"), std::string::npos) << report;
  set_panic_hook(std::move(original));
}

TEST(CaptureBacktrace, NumbersFramesFromZeroInFourColumns) {
  const std::string trace = capture_backtrace();
  ASSERT_NE(trace, "unsupported backtrace");
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), '\n');
  std::istringstream lines(trace);
  std::string line;
  int expected_frame = 0;
  const std::regex frame_line(R"( *(\d+): .+)");
  const std::regex location_line(R"( {13}at .+:\d+(:\d+)?)");
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_match(line, match, frame_line)) {
      EXPECT_EQ(std::stoi(match[1]), expected_frame) << line;
      EXPECT_EQ(line.find(':'), 4u) << "right-aligned in four columns: " << line;
      ++expected_frame;
    } else {
      EXPECT_TRUE(std::regex_match(line, location_line)) << line;
    }
    EXPECT_EQ(line.find("capture_backtrace"), std::string::npos) << "its own frame is left out";
  }
  EXPECT_GE(expected_frame, 2);
}

}  // namespace
}  // namespace orvo::platform
