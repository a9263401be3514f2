/*
 * Sends calls from a named window and page URL through the headless backend, and checks which of
 * them reach the shell's invoke handler and what the page is told. A call has to pass the table of
 * allowed commands, matched by name, window and origin, and the shell's own gate if one is set.
 * Admitted bare names then go to the handler, while plugin names do not. The slot returned by
 * invoke is filled at once when the answer is given during the call, but answers from another
 * thread wait there until pump() runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/context.hpp"
#include "headless_fixture.hpp"
#include "platform/url/url_pattern.hpp"

namespace orvo::platform::test {
namespace {

using headless::CallAnswer;
using ::testing::ElementsAre;

// Admits pages of the platform itself, and only in the window labelled main.
acl::CommandGrant local_grant() {
  acl::CommandGrant grant;
  grant.origin = acl::OriginKind::Local;
  grant.window_labels = {"main"};
  return grant;
}

// Parses the pattern once, up front, so a grant carries both the text and its ready matcher. A bad
// pattern throws and fails the test at setup, instead of turning up later as a puzzling refusal.
acl::CommandGrant remote_grant(const std::string& pattern) {
  acl::CommandGrant grant;
  grant.origin = acl::OriginKind::Remote;
  grant.url_pattern = pattern;
  auto parsed = url::UrlPattern::parse(pattern);
  if (!parsed) throw std::runtime_error(parsed.error());
  grant.url_matcher = std::make_shared<const url::UrlPattern>(std::move(parsed.value()));
  grant.window_labels = {"main"};
  return grant;
}

// A small table of our own: ping and ghost for local pages, remote_ping for
// the loopback server, one plugin command.
acl::AllowedCommandTable small_table() {
  acl::AllowedCommandTable table;
  table.allowed["ping"] = {local_grant()};
  table.allowed["ghost"] = {local_grant()};
  table.allowed["remote_ping"] = {remote_grant("http://127.0.0.1:*/*")};
  table.allowed["plugin:window|close"] = {local_grant()};
  // The same grant stands under denied and under allowed, so a refusal of denied_too shows that
  // denial wins.
  table.denied["denied_too"] = {local_grant()};
  table.allowed["denied_too"] = {local_grant()};
  return table;
}

// The context stores the address of the table, not a copy, so the table must outlive the shell
// that is built from it.
Context context_with(const acl::AllowedCommandTable& table) {
  Context context;
  context.allowed_commands = &table;
  return context;
}

// Sets up a shell with the small table and two windows. Grants name only main, so the window other
// exists but has no rights.
class Bridge : public ::testing::Test {
 protected:
  Bridge()
      : table_(small_table()),
        shell_(
            [this](Builder& b) {
              b.invoke_handler([this](CommandCall& call) {
                journal_.add("handler " + call.name);
                // Returning false tells the bridge that the name is not handled here, which turns
                // into a "not found" answer. True claims the call.
                if (call.name == "ghost") return false;
                EXPECT_NE(call.app, nullptr);
                EXPECT_NE(call.window, nullptr);
                call.responder.resolve(Json("pong"));
                return true;
              });
            },
            context_with(table_)) {
    shell_.window("main");
    shell_.window("other");
  }

  // Sends one call and pumps before reading the slot, so that answers queued for the loop are in
  // as well. The result is empty if no answer came. The default URL is a local page.
  std::optional<CallAnswer> call(const std::string& window, const std::string& name,
                                 const std::string& url = "orvo://localhost/index.html") {
    auto slot = shell_.backend().invoke(window, name, Json::object(), url);
    shell_.backend().pump();
    return *slot;
  }

  // The order of these members matters: the shell's context points to table_ and its handler
  // writes to journal_, so both are constructed before shell_ and destroyed after it.
  acl::AllowedCommandTable table_;
  Journal journal_;
  HeadlessApp shell_;
};

void expect_answer(const std::optional<CallAnswer>& answer, bool ok, const Json& value) {
  // Stops this helper before an empty optional is read; ASSERT returns from the helper only, not
  // from the calling test.
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->ok, ok) << answer->value.dump();
  EXPECT_EQ(answer->value, value);
}

TEST_F(Bridge, AdmittedCallsReachTheHandler) {
  expect_answer(call("main", "ping"), true, Json("pong"));
  expect_answer(call("main", "remote_ping", "http://127.0.0.1:38471/app"), true, Json("pong"));
  EXPECT_THAT(journal_.entries(), ElementsAre("handler ping", "handler remote_ping"));
}

TEST(BridgeGate, TheShellsGateRefusesBeforeThePermissionCheck) {
  const acl::AllowedCommandTable table = small_table();
  Journal journal;
  HeadlessApp shell(
      [&journal](Builder& b) {
        b.invoke_handler([&journal](CommandCall& call) {
          journal.add("handler " + call.name);
          call.responder.resolve(Json("pong"));
          return true;
        });
        // The table admits ping from both pages, so the gate alone makes the difference here. It
        // decides by the URL of the caller.
        b.call_gate([&journal](const App&, const Caller& caller) {
          journal.add("gate " + caller.url);
          return caller.url.find("closed") == std::string::npos;
        });
      },
      context_with(table));
  shell.window("main");
  auto open = shell.backend().invoke("main", "ping", Json::object(), "orvo://localhost/open");
  auto closed = shell.backend().invoke("main", "ping", Json::object(), "orvo://localhost/closed");
  shell.backend().pump();
  expect_answer(*open, true, Json("pong"));
  // A refusal by the gate reads just like one by the permission check, so the page cannot tell the
  // two apart.
  expect_answer(*closed, false, Json("Command ping not allowed by ACL"));
  EXPECT_THAT(journal.entries(), ElementsAre("gate orvo://localhost/open", "handler ping",
                                             "gate orvo://localhost/closed"));
}

TEST_F(Bridge, RefusedCallsNeverReachAHandler) {
  struct Case {
    const char* what;
    std::string window, name, url;
  };
  // The rows vary the name, the window and the page around calls that would pass. Names are
  // compared with regard to case, so Ping fails where ping is granted. Local and remote grants do
  // not stand in for each other, in either direction.
  const std::vector<Case> cases = {
      {"not in the table", "main", "quit_app", "orvo://localhost/"},
      {"differs in case", "main", "Ping", "orvo://localhost/"},
      {"window without a grant", "other", "ping", "orvo://localhost/"},
      {"unknown window", "nowhere", "ping", "orvo://localhost/"},
      {"local grant, remote page", "main", "ping", "http://127.0.0.1:38471/"},
      {"remote grant, local page", "main", "remote_ping", "orvo://localhost/"},
      {"remote grant, other host", "main", "remote_ping", "http://example.invalid:1/"},
      {"remote grant, unparsable URL", "main", "remote_ping", "not a url"},
      {"denied", "main", "denied_too", "orvo://localhost/"},
      {"plugin not granted", "main", "plugin:window|minimize", "orvo://localhost/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_answer(call(c.window, c.name, c.url), false,
                  Json("Command " + c.name + " not allowed by ACL"));
  }
  // The journal collects over the whole loop, so a single call that slipped through in one of the
  // rows would show here.
  EXPECT_TRUE(journal_.entries().empty());
}

TEST_F(Bridge, AdmittedNamesNobodyHandlesAreNotFound) {
  // Admission and handling are separate steps: ghost passes the table and reaches the handler,
  // which declines it, hence "not found" rather than "not allowed".
  expect_answer(call("main", "ghost"), false, Json("Command ghost not found"));
  // Plugin names go to the platform's components, never to the shell's handler.
  expect_answer(call("main", "plugin:window|close"), false,
                Json("Command plugin:window|close not found"));
  EXPECT_THAT(journal_.entries(), ElementsAre("handler ghost"));
}

TEST(BridgeWithoutTable, RefusesEverything) {
  Journal journal;
  HeadlessApp shell([&](Builder& b) {
    b.invoke_handler([&](CommandCall& call) {
      journal.add(call.name);
      call.responder.resolve(Json());
      return true;
    });
  });
  shell.window("main");
  auto slot = shell.backend().invoke("main", "ping", Json::object(), "orvo://localhost/");
  // There is no pump before this line; the refusal is given while invoke runs.
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->value, Json("Command ping not allowed by ACL"));
  EXPECT_TRUE(journal.entries().empty());
}

TEST(BridgeUngated, BareNamesSkipTheCheckButPluginNamesDoNot) {
  acl::AllowedCommandTable table;
  // Lifts the check for bare names only. The table is otherwise empty, yet "anything" passes even
  // from a remote page, while the plugin name is refused even from a local one.
  table.app_commands_gated = false;
  Context context;
  context.allowed_commands = &table;
  HeadlessApp shell(
      [](Builder& b) {
        b.invoke_handler([](CommandCall& call) {
          call.responder.resolve(Json(call.name));
          return true;
        });
      },
      context);
  shell.window("main");
  auto bare = shell.backend().invoke("main", "anything", Json::object(), "http://x.invalid/");
  EXPECT_EQ((*bare)->value, Json("anything"));
  auto plugin = shell.backend().invoke("main", "plugin:x|y", Json::object(), "orvo://localhost/");
  EXPECT_EQ((*plugin)->value, Json("Command plugin:x|y not allowed by ACL"));
}

TEST(BridgeAnswers, AnswersFromAWorkerArriveThroughTheLoop) {
  acl::AllowedCommandTable table = small_table();
  std::vector<std::thread> workers;
  HeadlessApp shell(
      [&](Builder& b) {
        b.invoke_handler([&](CommandCall& call) {
          // The thread takes its own copy of the responder, because call is only a reference and
          // may be gone once the handler has returned.
          workers.emplace_back([responder = call.responder] { responder.resolve(Json(1)); });
          return true;
        });
      },
      context_with(table));
  shell.window("main");
  auto slot = shell.backend().invoke("main", "ping", Json::object(), "orvo://localhost/");
  // After the join the worker has certainly answered, so a slot that is still empty proves that
  // the answer waits for the loop.
  for (auto& worker : workers) worker.join();
  EXPECT_FALSE(slot->has_value());
  shell.backend().pump();
  ASSERT_TRUE(slot->has_value());
  EXPECT_TRUE((*slot)->ok);
}

TEST(BridgeAnswers, AHandlerThatDropsTheCallWithoutAnsweringRejectsIt) {
  acl::AllowedCommandTable table = small_table();
  // The handler claims the call but keeps no responder. When the last copy goes away unanswered,
  // the responder itself rejects the call.
  HeadlessApp shell([](Builder& b) { b.invoke_handler([](CommandCall&) { return true; }); },
                    context_with(table));
  shell.window("main");
  auto slot = shell.backend().invoke("main", "ping", Json::object(), "orvo://localhost/");
  ASSERT_TRUE(slot->has_value());
  EXPECT_FALSE((*slot)->ok);
  EXPECT_EQ((*slot)->value, Json("command was not answered"));
}

// With the application's own table only its commands pass, for the main
// window, from the platform's pages and from the loopback server.
TEST(BridgeWithTheApplicationsTable, AdmitsOnlyItsCommands) {
  Journal journal;
  HeadlessApp shell(
      [&](Builder& b) {
        b.invoke_handler([&](CommandCall& call) {
          journal.add(call.name);
          call.responder.resolve(Json());
          return true;
        });
      },
      config::build_generated_context(config::embedded_assets()));
  shell.window("main");
  // Returns the answer by value. The double dereference goes through the slot and then the
  // optional, so it needs a call that has been answered by the time pump returns.
  auto answer = [&](const std::string& name, const std::string& url) {
    auto slot = shell.backend().invoke("main", name, Json::object(), url);
    shell.backend().pump();
    return **slot;
  };
  EXPECT_TRUE(answer("quit_app", "orvo://localhost/").ok);
  EXPECT_TRUE(answer("window_painted", "http://127.0.0.1:38471/").ok);
  EXPECT_EQ(answer("Quit_app", "orvo://localhost/").value,
            Json("Command Quit_app not allowed by ACL"));
  EXPECT_EQ(answer("quit_app", "https://example.invalid/").value,
            Json("Command quit_app not allowed by ACL"));
  // Four calls were made but two entries are listed: the name in the wrong case and the page on a
  // foreign host never got to the handler.
  EXPECT_THAT(journal.entries(), ElementsAre("quit_app", "window_painted"));
}

}  // namespace
}  // namespace orvo::platform::test
