#include <gtest/gtest.h>

#include "platform/components/updater/updater.hpp"

namespace orvo::platform::components::updater {
namespace {

using namespace std::chrono_literals;

TEST(ProgressThrottle, ReportsAtMostOncePerIntervalWithTheBytesInBetween) {
  ProgressThrottle throttle(1000, 50ms);
  const auto t0 = ProgressThrottle::Clock::time_point{} + 1h;
  struct Step {
    std::uint64_t chunk, downloaded;
    std::chrono::milliseconds at;
    std::optional<std::uint64_t> reported;
  } steps[] = {
      {100, 100, 0ms, 100},            // the first chunk reports at once
      {100, 200, 10ms, std::nullopt},  // too soon
      {100, 300, 49ms, std::nullopt},
      {100, 400, 50ms, 300},  // the three chunks since the last report
      {100, 500, 60ms, std::nullopt},
      {500, 1000, 61ms, 600},  // the last chunk always reports
  };
  for (const Step& step : steps) {
    EXPECT_EQ(throttle.add(step.chunk, step.downloaded, t0 + step.at), step.reported)
        << "at " << step.at.count() << " ms";
  }
}

}  // namespace
}  // namespace orvo::platform::components::updater
