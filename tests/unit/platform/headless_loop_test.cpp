/*
 * Checks a hand-pumped event loop and the records a headless backend keeps of windows, popups,
 * emitted events and launches. Work posted from other threads waits in a queue, and build_window
 * or popup_menu on a worker blocks until the loop answers or closes. Tests with such a worker keep
 * one order: start the thread, wait_for_queued(), check that nothing has happened, pump or close
 * the loop, then join. Joining first would deadlock. The same window calls made on the test thread
 * finish without a pump, and switches such as fail_window_ops make later calls return the given
 * text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "headless_fixture.hpp"

namespace orvo::platform::test {
namespace {

using ::testing::ElementsAre;

TEST(HeadlessLoop, PostedTasksRunOnlyWhenPumpedFirstInFirstOut) {
  HeadlessApp shell;
  Journal journal;
  const App& app = shell.app();
  ASSERT_TRUE(app.run_on_main_thread([&] {
                   journal.add("a");
                   // Posted by a task: runs in the same pump, after what was queued.
                   (void)app.run_on_main_thread([&] { journal.add("c"); });
                 })
                  .ok());
  ASSERT_TRUE(app.run_on_main_thread([&] { journal.add("b"); }).ok());
  EXPECT_TRUE(journal.entries().empty());
  EXPECT_EQ(shell.backend().queued(), 2u);
  // Three tasks ran: the two already queued and the one that "a" posted while the pump was under
  // way. The queue is therefore followed until it is empty, not just to its length at the start.
  EXPECT_EQ(shell.backend().pump(), 3u);
  EXPECT_THAT(journal.entries(), ElementsAre("a", "b", "c"));
  EXPECT_EQ(shell.backend().pump(), 0u);
}

TEST(HeadlessLoop, TasksFromOtherThreadsRunOnThePumpingThread) {
  HeadlessApp shell;
  std::atomic<bool> ran_here{false};
  const auto test_thread = std::this_thread::get_id();
  std::thread worker([&] {
    (void)shell.app().run_on_main_thread(
        [&] { ran_here = std::this_thread::get_id() == test_thread; });
  });
  // Joining before the pump is fine here, because run_on_main_thread only queues the task and does
  // not wait for it.
  worker.join();
  EXPECT_FALSE(ran_here.load());
  // The flag turns true only when the task ran on this thread. Run anywhere else, it would store
  // false and the condition would never be met.
  ASSERT_TRUE(shell.backend().pump_until([&] { return ran_here.load(); }));
}

TEST(HeadlessLoop, PostingFailsOnceTheLoopIsGone) {
  HeadlessApp shell;
  bool ran = false;
  ASSERT_TRUE(shell.app().run_on_main_thread([&] { ran = true; }).ok());
  shell.backend().close_loop();
  EXPECT_FALSE(shell.app().run_on_main_thread([] {}).ok());
  // Closing the loop drops the queued task, so there is nothing left to count.
  EXPECT_EQ(shell.backend().pump(), 0u);
  EXPECT_FALSE(ran);  // what was queued never runs
}

TEST(HeadlessLoop, RunStartsWithSetupThenReady) {
  Journal journal;
  HeadlessApp shell([&](Builder& b) {
    b.setup([&](const App& app) {
      journal.add("setup");
      (void)app.run_on_main_thread([&] { journal.add("posted by setup"); });
      return Result<void>{};
    });
  });
  shell.app().run([&](const App&, const RunEvent& e) {
    if (e.kind() == RunEventKind::Ready) journal.add("ready");
  });
  EXPECT_TRUE(journal.entries().empty());  // only the loop runs the setup
  EXPECT_TRUE(shell.backend().loop_running());
  shell.backend().pump();
  // The setup posts its task before "ready" is delivered, yet the task comes last: the ready event
  // does not queue up behind posted work.
  EXPECT_THAT(journal.entries(), ElementsAre("setup", "ready", "posted by setup"));
  // Only run events are recorded here; the setup and the posted task leave no entry.
  EXPECT_THAT(shell.backend().run_events(), ElementsAre("ready"));
}

TEST(HeadlessLoopDeathTest, ASetupErrorEndsTheProcessWithItsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process has to exit with code 101 and print the setup's error text to standard
  // error, where the last argument is searched for as a pattern.
  EXPECT_EXIT(
      {
        HeadlessApp shell([](Builder& b) {
          b.setup([](const App&) { return Result<void>(Err{"server would not start"}); });
        });
        shell.app().run([](const App&, const RunEvent&) {});
        shell.backend().pump();
      },
      ::testing::ExitedWithCode(101), "server would not start");
}

TEST(HeadlessWindows, AWindowBuiltFromAnotherThreadExistsOnlyOnceTheLoopRan) {
  HeadlessApp shell;
  // Filled by the worker and read only after join(), which orders the two accesses without a lock.
  // It is optional because there is no result until the build returns.
  std::optional<Result<Window>> built;
  std::thread worker([&] {
    WindowConfig config;
    config.label = "main";
    config.title = "orvo";
    config.visible = false;
    built.emplace(shell.app().build_window(config));
  });
  shell.wait_for_queued();
  EXPECT_TRUE(shell.backend().windows().empty());
  // A queued build is not visible through the application either; the label can be looked up only
  // after the loop has created the window.
  EXPECT_FALSE(shell.app().get_window("main").has_value());
  shell.backend().pump();
  worker.join();
  ASSERT_TRUE(built->ok()) << built->error();
  EXPECT_EQ(built->value().label(), "main");
  EXPECT_TRUE(shell.app().get_window("main").has_value());
  auto record = shell.backend().window("main");
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(record->visible);
  EXPECT_EQ(record->title, "orvo");
}

TEST(HeadlessWindows, AWaitingBuildEndsWithAnErrorWhenTheLoopGoes) {
  HeadlessApp shell;
  std::optional<Result<Window>> built;
  std::thread worker([&] {
    WindowConfig config;
    config.label = "main";
    built.emplace(shell.app().build_window(config));
  });
  // Makes sure the build is already queued, so that closing the loop has to wake a caller that
  // waits. Closing earlier could instead make the post itself fail, which is another path.
  shell.wait_for_queued();
  shell.backend().close_loop();
  worker.join();
  ASSERT_FALSE(built->ok());
  EXPECT_EQ(built->error(), "the event loop is gone");
  EXPECT_TRUE(shell.backend().windows().empty());
}

TEST(HeadlessWindows, BuildFailuresAndDuplicateLabelsAreRefused) {
  HeadlessApp shell;
  shell.backend().fail_window_builds("no display");
  WindowConfig config;
  config.label = "main";
  EXPECT_EQ(shell.app().build_window(config).error(), "no display");
  // An empty option switches the failure off again. The next build reuses the label "main", which
  // shows that a failed build does not keep its label taken.
  shell.backend().fail_window_builds(std::nullopt);
  ASSERT_TRUE(shell.app().build_window(config).ok());
  EXPECT_EQ(shell.app().build_window(config).error(),
            "a window with the label `main` already exists");
  // Neither the failed build nor the refused duplicate left a record.
  EXPECT_EQ(shell.backend().windows().size(), 1u);
}

TEST(HeadlessWindows, OperationsAreRecordedAndFailWhenTold) {
  HeadlessApp shell;
  Window window = shell.window("main");
  ASSERT_TRUE(window.hide().ok());
  ASSERT_TRUE(window.show().ok());
  ASSERT_TRUE(window.unminimize().ok());
  ASSERT_TRUE(window.set_focus().ok());
  ASSERT_TRUE(window.set_title("t").ok());
  ASSERT_TRUE(window.set_theme(Theme::Dark).ok());
  ASSERT_TRUE(window.set_background_color({28, 28, 30, 255}).ok());
  ASSERT_TRUE(window.set_webview_background_color({1, 2, 3, 4}).ok());
  ASSERT_TRUE(window.reload().ok());
  auto record = shell.backend().window("main");
  // True because show() came after hide(); the record keeps the last state next to the counts of
  // calls.
  EXPECT_TRUE(record->visible);
  EXPECT_EQ(record->shows, 1);
  EXPECT_EQ(record->hides, 1);
  EXPECT_EQ(record->unminimizes, 1);
  EXPECT_EQ(record->focuses, 1);
  EXPECT_EQ(record->reloads, 1);
  EXPECT_EQ(record->title, "t");
  EXPECT_EQ(record->theme, Theme::Dark);
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the commas inside the braces.
  EXPECT_EQ(record->background_color, (Rgba{28, 28, 30, 255}));
  EXPECT_EQ(record->webview_background_color, (Rgba{1, 2, 3, 4}));
  EXPECT_TRUE(window.is_visible().value());

  shell.backend().fail_window_ops("refused");
  EXPECT_EQ(window.show().error(), "refused");
  EXPECT_EQ(window.is_visible().error(), "refused");
  EXPECT_EQ(window.destroy().error(), "refused");
  // Still 1 although show() was called twice: a call that fails is neither counted nor applied,
  // and the same holds for the failed destroy() below.
  EXPECT_EQ(shell.backend().window("main")->shows, 1);
  EXPECT_FALSE(shell.backend().window("main")->destroyed);
}

TEST(HeadlessWindows, WebviewHandlersAreKeptAndReachedByInjectedFailures) {
  HeadlessApp shell;
  Window window = shell.window("main");
  std::optional<ProcessFailure> seen;
  ASSERT_TRUE(window
                  .with_platform_webview([&](PlatformWebview& webview) {
                    (void)webview.add_process_failed_handler(
                        [&](const ProcessFailure& failure) { seen = failure; });
                  })
                  .ok());
  // Checked without a pump, since on this thread the access callback has run by the time the call
  // returns. The handler stays with the window after that callback is over.
  EXPECT_EQ(shell.backend().window("main")->process_failed_handlers.size(), 1u);
  shell.backend().process_failed("main", {1, ProcessFailureDetails{3, 7}});
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->kind, 1);
  // The 7 is the second of the two detail values passed in, so the details reach the handler in
  // their order and not just the kind.
  EXPECT_EQ(seen->details->exit_code, 7u);
  shell.backend().fail_webview_access("engine gone");
  EXPECT_EQ(window.with_platform_webview([](PlatformWebview&) {}).error(), "engine gone");
}

TEST(HeadlessWindows, PageHooksAnswerForTheWindow) {
  HeadlessApp shell;
  Journal journal;
  WindowConfig config;
  config.label = "main";
  // The hook's answer is what navigate() returns: the loopback address below matches the prefix
  // and gives true, the https address does not and gives false.
  config.on_navigation = [](const NavigationRequest& request) {
    return request.url.starts_with("http://127.");
  };
  config.on_new_window = [](const NavigationRequest&) { return NewWindowResponse::Allow; };
  config.on_page_load = [&](const Window& w, PageLoadEvent e) {
    journal.add(w.label() + (e == PageLoadEvent::Started ? " started" : " finished"));
  };
  config.on_title_changed = [&](const Window&, const std::string& t) { journal.add("title " + t); };
  ASSERT_TRUE(shell.app().build_window(config).ok());
  EXPECT_TRUE(shell.backend().navigate("main", "http://127.0.0.1:1/"));
  EXPECT_FALSE(shell.backend().navigate("main", "https://example.invalid/"));
  EXPECT_EQ(shell.backend().new_window("main", "x"), NewWindowResponse::Allow);
  shell.backend().page_load("main", PageLoadEvent::Started);
  shell.backend().page_load("main", PageLoadEvent::Finished);
  shell.backend().title_changed("main", "Home");
  // The page hooks ran inside the injecting calls, in call order and without a pump.
  EXPECT_THAT(journal.entries(), ElementsAre("main started", "main finished", "title Home"));
  // A window without a new-window handler opens nothing.
  shell.window("other");
  EXPECT_EQ(shell.backend().new_window("other", "x"), NewWindowResponse::Deny);
}

TEST(HeadlessPopups, APopupFromAWorkerShowsOnTheLoopAndDeliversTheChoiceFirst) {
  Journal journal;
  HeadlessApp shell([&](Builder& b) {
    b.on_menu_event([&](const App&, const MenuEvent& e) { journal.add("menu " + e.id); });
  });
  Window window = shell.window("main");
  auto item = make_menu_item(shell.app(), "copy", "Copy", true, std::nullopt);
  ASSERT_TRUE(item.ok());
  // Serves one popup only: the second popup below gets no choice and adds no menu event.
  shell.backend().script_popup_choice("copy");
  std::optional<Result<void>> shown;
  std::thread worker([&] {
    shown.emplace(window.popup_menu(Menu{{item.value()}}, LogicalPosition{3, 4}));
    journal.add("returned");
  });
  shell.wait_for_queued();
  EXPECT_TRUE(shell.backend().popups().empty());
  shell.backend().pump();
  worker.join();
  ASSERT_TRUE(shown->ok());
  // The menu event is delivered before popup_menu() returns to the worker, so a caller can rely on
  // the choice having been handled by then.
  EXPECT_THAT(journal.entries(), ElementsAre("menu copy", "returned"));
  auto popups = shell.backend().popups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].window_label, "main");
  EXPECT_EQ(popups[0].at, (LogicalPosition{3, 4}));
  ASSERT_EQ(popups[0].menu.items.size(), 1u);
  EXPECT_EQ(popups[0].menu.items[0].id, "copy");

  // Without a scripted choice the menu is dismissed; a failing popup records nothing.
  std::thread second([&] { shown.emplace(window.popup_menu(Menu{}, std::nullopt)); });
  shell.wait_for_queued();
  shell.backend().pump();
  second.join();
  EXPECT_TRUE(shown->ok());
  shell.backend().fail_popups("no pointer");
  EXPECT_EQ(window.popup_menu(Menu{}, std::nullopt).error(), "no pointer");
  // The chosen and the dismissed popup are recorded, the failing one is not.
  EXPECT_EQ(shell.backend().popups().size(), 2u);
  EXPECT_EQ(journal.entries().size(), 2u);
}

TEST(HeadlessBackend, RecordsEmitsLaunchesAndSecondStarts) {
  std::optional<std::vector<std::string>> second_args;
  HeadlessApp shell([&](Builder& b) {
    b.plugin(plugins::single_instance(
        [&](const App&, std::vector<std::string> args, std::string) { second_args = args; }));
  });
  ASSERT_TRUE(shell.app().emit("menu-action", Json{{"action", "settings"}}).ok());
  shell.backend().fail_emit("no listeners");
  EXPECT_EQ(shell.app().emit("x", Json()).error(), "no listeners");
  // One entry after two emits, because a failed emit is not recorded.
  ASSERT_EQ(shell.backend().emitted().size(), 1u);
  EXPECT_EQ(shell.backend().emitted()[0].event, "menu-action");
  EXPECT_EQ(shell.backend().emitted()[0].payload, (Json{{"action", "settings"}}));
  ASSERT_TRUE(shell.app().launch({Launch::Kind::OpenUrl, "https://example.invalid/"}).ok());
  ASSERT_EQ(shell.backend().launches().size(), 1u);
  EXPECT_EQ(shell.backend().launches()[0].kind, Launch::Kind::OpenUrl);
  shell.backend().set_second_instance({"orvo", "--x"}, "/tmp");
  // The plugin's callback ran inside set_second_instance(), with no pump in between, and got the
  // program name as the first argument.
  EXPECT_EQ(second_args, (std::vector<std::string>{"orvo", "--x"}));
}

}  // namespace
}  // namespace orvo::platform::test
