/*
 * Drives a headless application to its end and checks what remains: the recorded run events, the
 * exit code and whether the loop still runs. A request comes from exit(code) or from the platform
 * once the last window is gone, and with a live loop it waits until the loop is pumped, so
 * expectations before a pump see the old state. The run callback sees the request before the exit
 * and may try to refuse it. In the recorded names the parentheses hold the code and stay empty
 * when there is none. The window tests follow close and destroy down to this same exit path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "headless_fixture.hpp"

namespace orvo::platform::test {
namespace {

using ::testing::ElementsAre;

// An application whose run callback refuses every exit request.
struct Refusing {
  Refusing() {
    shell.app().run([](const App&, const RunEvent& e) {
      // Called for each request, with or without a code; whether the refusal counts is decided by
      // the backend.
      if (e.kind() == RunEventKind::ExitRequested) e.prevent_exit();
    });
    // Handles the ready event now, so a test starts with a running loop and "ready" already
    // recorded.
    shell.backend().pump();
  }
  HeadlessApp shell;
};

TEST(Exit, ARequestWithACodeRunsThroughTheLoopAndEndsWithIt) {
  HeadlessApp shell;
  shell.app().run([](const App&, const RunEvent&) {});
  shell.backend().pump();
  shell.app().exit(3);
  EXPECT_TRUE(shell.backend().loop_running());  // nothing happens before the loop runs
  shell.backend().pump();
  EXPECT_THAT(shell.backend().run_events(), ElementsAre("ready", "exit-requested(3)", "exit"));
  EXPECT_EQ(shell.backend().exit_code(), 3);
  EXPECT_FALSE(shell.backend().loop_running());
}

TEST(Exit, ARequestFromAnotherThreadIsAccepted) {
  HeadlessApp shell;
  // The worker is joined before anything is pumped, so exit() has to return after queueing its
  // request. If it waited for the loop, this join would never end.
  std::thread([&] { shell.app().exit(4); }).join();
  ASSERT_TRUE(shell.backend().pump_until([&] { return shell.backend().exit_code().has_value(); }));
  EXPECT_EQ(shell.backend().exit_code(), 4);
}

TEST(Exit, PreventingStopsOnlyTheRequestWithoutACode) {
  Refusing refusing;
  HeadlessApp& shell = refusing.shell;
  shell.window("main");
  shell.backend().destroy_window("main");  // the last window: the platform asks by itself
  shell.backend().pump();
  EXPECT_TRUE(shell.backend().loop_running());
  EXPECT_FALSE(shell.backend().exit_code().has_value());
  // The callback refuses this request too, but it carries a code, so it goes through; even 0
  // counts as a code.
  shell.app().exit(0);
  shell.backend().pump();
  EXPECT_THAT(shell.backend().run_events(),
              ElementsAre("ready", "exit-requested()", "exit-requested(0)", "exit"));
  EXPECT_EQ(shell.backend().exit_code(), 0);
}

TEST(Exit, AnUnpreventedRequestWithoutACodeExitsWithZero) {
  HeadlessApp shell;
  shell.window("main");
  shell.backend().destroy_window("main");
  shell.backend().pump();
  // run() was never called, so there is no "ready" in the record and no callback to refuse the
  // request.
  EXPECT_THAT(shell.backend().run_events(), ElementsAre("exit-requested()", "exit"));
  EXPECT_EQ(shell.backend().exit_code(), 0);
}

TEST(Exit, ExitIsDeliveredOnceAndTheFirstCodeWins) {
  HeadlessApp shell;
  int exits = 0;
  shell.app().run([&](const App& app, const RunEvent& e) {
    if (e.kind() == RunEventKind::Exit) {
      ++exits;
      app.exit(9);  // asked again while exiting: ignored
    }
  });
  shell.app().exit(1);
  // Both requests are queued before the first pump. Handling the first ends the loop, so the
  // second never appears as "exit-requested(2)".
  shell.app().exit(2);
  shell.backend().pump();
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(shell.backend().exit_code(), 1);
  EXPECT_THAT(shell.backend().run_events(), ElementsAre("ready", "exit-requested(1)", "exit"));
  // After the exit the loop is gone; a later request changes nothing.
  EXPECT_FALSE(shell.app().run_on_main_thread([] {}).ok());
  shell.app().exit(5);
  EXPECT_EQ(shell.backend().exit_code(), 1);
}

TEST(Exit, QueuedWorkIsReleasedWhenTheLoopEnds) {
  HeadlessApp shell;
  auto held = std::make_shared<int>(0);
  shell.app().exit(0);
  ASSERT_TRUE(shell.app().run_on_main_thread([held] { ++*held; }).ok());
  shell.backend().pump();
  EXPECT_EQ(*held, 0);  // the exit came first; the task never ran
  // The copy captured by the lambda raised the count to 2. It falls back to 1 only if the ended
  // loop destroys the tasks it did not run.
  EXPECT_EQ(held.use_count(), 1);
}

TEST(ExitDeathTest, WithoutALoopTheProcessEndsAtOnceWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        HeadlessApp shell;
        shell.backend().close_loop();
        shell.app().exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(WindowEvents, CloseRequestsMayBePreventedAndDestroyedIsReported) {
  // The journal and the flag are declared before the shell, so they outlive it: the window
  // callback holds references to both, and the shell's destructor still pumps.
  Journal journal;
  bool keep_open = true;
  HeadlessApp shell([&](Builder& b) {
    b.on_window_event([&](const App&, const Window& w, const WindowEvent& e) {
      switch (e.kind()) {
        case WindowEventKind::CloseRequested:
          journal.add("close requested " + w.label());
          if (keep_open) e.prevent_close();
          break;
        case WindowEventKind::Destroyed:
          journal.add("destroyed " + w.label());
          break;
        case WindowEventKind::Other:
          break;
      }
    });
  });
  shell.window("main");
  shell.window("about");
  shell.backend().close_window("main");
  EXPECT_FALSE(shell.backend().window("main")->destroyed);
  keep_open = false;
  shell.backend().close_window("about");
  EXPECT_TRUE(shell.backend().window("about")->destroyed);
  // The application forgets a destroyed window, while the backend keeps its record with the flag
  // set.
  EXPECT_FALSE(shell.app().get_window("about").has_value());
  shell.backend().pump();
  EXPECT_TRUE(shell.backend().run_events().empty());  // "main" is still open
  EXPECT_THAT(journal.entries(),
              ElementsAre("close requested main", "close requested about", "destroyed about"));

  // Destroyed from a worker: posted to the loop.
  Window main = shell.app().get_window("main").value();
  std::thread([&] { ASSERT_TRUE(main.destroy().ok()); }).join();
  // The ok from destroy() means that the request was posted, not that the window is gone.
  EXPECT_FALSE(shell.backend().window("main")->destroyed);
  shell.backend().pump();
  EXPECT_TRUE(shell.backend().window("main")->destroyed);
  EXPECT_EQ(main.show().error(), "the window was destroyed");
  // Destroying the last window leads to the exit request and the exit within that same pump.
  EXPECT_THAT(shell.backend().run_events(), ElementsAre("exit-requested()", "exit"));
}

TEST(WindowEvents, ABuildUnderTheSameLabelKeepsItsPlaceWhenTheOldOneIsGone) {
  HeadlessApp shell;
  Window old_window = shell.window("main");
  shell.backend().destroy_window("main");
  Window rebuilt = shell.window("main");  // before the exit request is handled
  // Compares the implementations, not the labels: cleaning up after the old window must not remove
  // the new entry under the same label.
  EXPECT_EQ(shell.app().get_window("main")->impl(), rebuilt.impl());
  EXPECT_EQ(shell.backend().windows().size(), 2u);
  EXPECT_TRUE(shell.backend().windows()[0].destroyed);
  EXPECT_FALSE(shell.backend().windows()[1].destroyed);
}

}  // namespace
}  // namespace orvo::platform::test
