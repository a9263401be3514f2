#include <gtest/gtest.h>

#include "platform/os/posix/signals.hpp"
#include "platform/os/process.hpp"

// How a POSIX exit status reads.
namespace orvo::core {
namespace {

TEST(ExitStatusText, LinuxForms) {
  platform::os::ExitStatus status;
  EXPECT_EQ(status.text(), "exit code: 0");
  status.code = 1;
  EXPECT_EQ(status.text(), "exit code: 1");
  status = platform::os::posix::ended_by_signal(9);
  EXPECT_EQ(status.text(), "signal: 9 (SIGKILL)");
  status = platform::os::posix::ended_by_signal(15);
  EXPECT_EQ(status.text(), "signal: 15 (SIGTERM)");
}

}  // namespace
}  // namespace orvo::core
