#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/popup/popup_menu.hpp"

namespace orvo::popup {
namespace {

// The first number of a process, seen by a fresh copy of this test program.
TEST(PopupNumbers, FirstNumberOfAProcessIsOne) {
  if (getenv("ORVO_POPUP_COUNTER_CHILD") != nullptr) {
    // The child: nothing has taken a number yet.
    _exit(next_popup_number() == 1 ? 0 : 1);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("ORVO_POPUP_COUNTER_CHILD", "1", 1);
    execl("/proc/self/exe", "popup-counter-child",
          "--gtest_filter=PopupNumbers.FirstNumberOfAProcessIsOne", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvo::popup
