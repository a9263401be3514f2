// Process trees on Windows: the job that own_tree gives and end_tree ends,
// the tie of ends_with_us, the lifeline, exit watches, pinned descendants
// and the end of our children before a restart.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/process.hpp"
#include "platform/os/system.hpp"
#include "process_support.hpp"

namespace orvo::platform::os::test {
namespace {

// A started helper whose stdout goes to a file of its own.
struct Started {
  Child child;
  std::filesystem::path out;
};

Started start_with_output(ProcessOptions options, const TestFolder& folder,
                          const std::wstring& name = L"out.txt") {
  Started started;
  started.out = folder.path() / name;
  Handle file = create_file(started.out);
  EXPECT_TRUE(file);
  options.stdout_to = StdioTarget::to(file);
  auto child = spawn(options);
  EXPECT_TRUE(child.ok()) << (child ? "" : child.error());
  if (child) started.child = std::move(child.value());
  return started;
}

// The ids the helper wrote on its first line.
std::vector<std::uint32_t> ids_written(const std::filesystem::path& out) {
  std::istringstream line(wait_for_text(out, has_line));
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id; line >> id;) ids.push_back(id);
  return ids;
}

bool pinned_holds(const std::vector<PinnedProcess>& pinned, std::uint32_t pid) {
  return std::any_of(pinned.begin(), pinned.end(),
                     [&](const PinnedProcess& p) { return p.pid() == pid; });
}

TEST(ProcessTree, EndTreeEndsTheChildAndItsDetachedGrandchildren) {
  TestFolder folder;
  ProcessOptions options = helper({"tree"});
  options.own_tree = true;
  Started tree = start_with_output(options, folder);
  const auto ids = ids_written(tree.out);
  ASSERT_EQ(ids.size(), 2u);
  std::vector<Handle> grandchildren;
  for (std::uint32_t id : ids) {
    grandchildren.push_back(open_process(id));
    ASSERT_TRUE(grandchildren.back()) << id;
    EXPECT_TRUE(running(grandchildren.back()));
  }
  ASSERT_TRUE(tree.child.end_tree().ok());
  auto status = finish(tree.child);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code: 1");
  for (const Handle& grandchild : grandchildren) EXPECT_TRUE(ends_within_bound(grandchild));
  // Reaped, the child heads nothing any more.
  EXPECT_FALSE(tree.child.end_tree().ok());
}

TEST(ProcessTree, EndTreeFailsForAChildThatHeadsNone) {
  auto child = spawn(helper({"sleep"}));
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_FALSE(child->end_tree().ok());
  ASSERT_TRUE(child->kill().ok());
  auto status = finish(child.value());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
}

// An intermediate ties a child to itself; killing the intermediate ends it,
// whether the child heads a tree of its own (as the server does) or not.
TEST(ProcessTree, ATiedChildEndsWithItsParent) {
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"tie"}, std::vector<std::string>{"tie", "tree"}}) {
    TestFolder folder;
    Started holder = start_with_output(helper(command), folder);
    const auto ids = ids_written(holder.out);
    ASSERT_EQ(ids.size(), 1u) << command.size();
    Handle tied = open_process(ids[0]);
    ASSERT_TRUE(tied);
    EXPECT_TRUE(running(tied));
    ASSERT_TRUE(holder.child.kill().ok());
    ASSERT_TRUE(finish(holder.child));
    EXPECT_TRUE(ends_within_bound(tied)) << command.size();
  }
}

// Releasing the Child closes our handles only, the job's among them.
TEST(ProcessTree, ReleasingATiedChildEndsNothing) {
  for (bool own_tree : {false, true}) {
    ProcessOptions options = helper({"sleep"});
    options.ends_with_us = true;
    options.own_tree = own_tree;
    auto child = spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    Handle process = open_process(child->pid());
    ASSERT_TRUE(process);
    child = Err{"released"};
    // A job ended by its last handle's close ends its processes at once.
    EXPECT_EQ(::WaitForSingleObject(process.raw(), 500), static_cast<DWORD>(WAIT_TIMEOUT))
        << own_tree;
    ::TerminateProcess(process.raw(), 9);
    EXPECT_TRUE(ends_within_bound(process));
  }
}

TEST(ProcessLifeline, EndsWhenTheChildIsReleased) {
  TestFolder folder;
  ProcessOptions options = helper({"lifeline", "ORVO_TEST_LIFELINE"});
  options.lifeline_env = "ORVO_TEST_LIFELINE";
  Started reader = start_with_output(options, folder);
  auto watch = reader.child.exit_watch();
  ASSERT_TRUE(watch.ok()) << watch.error();
  // Still open while the Child lives.
  EXPECT_FALSE(watch->wait_exited(200ms).value());
  reader.child = Child();
  EXPECT_TRUE(watch->wait_exited(kBound).value());
  EXPECT_EQ(read_text(reader.out), "eof\n");
}

// The holder starts the reader with a lifeline, then is killed.
void expect_end_when_holder_dies(const std::vector<std::string>& reader_command,
                                 const std::string& expected) {
  TestFolder folder;
  const auto reader_out = folder.path() / L"reader.txt";
  std::vector<std::string> args = {"hold", utf8(reader_out)};
  args.insert(args.end(), reader_command.begin(), reader_command.end());
  Started holder = start_with_output(helper(args), folder);
  const auto ids = ids_written(holder.out);
  ASSERT_EQ(ids.size(), 1u) << read_text(holder.out);
  Handle reader = open_process(ids[0]);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(holder.child.kill().ok());
  ASSERT_TRUE(finish(holder.child));
  EXPECT_TRUE(ends_within_bound(reader));
  EXPECT_EQ(read_text(reader_out), expected);
}

TEST(ProcessLifeline, EndsWhenTheHolderDies) {
  expect_end_when_holder_dies({utf8(child_program()), "lifeline", "ORVO_TEST_LIFELINE"}, "eof\n");
}

std::string lifeline_script() {
  return std::string(ORVO_SOURCE_DIR) + "/tests/windows/process/lifeline.js";
}

TEST(ProcessLifeline, NodeSeesTheEndWhenTheChildIsReleased) {
  if (std::string(ORVO_WINDOWS_NODE).empty()) GTEST_SKIP() << "no node.exe for Windows";
  TestFolder folder;
  ProcessOptions options;
  options.program = std::filesystem::path(*windows::to_wide(ORVO_WINDOWS_NODE));
  options.args = {lifeline_script()};
  options.lifeline_env = "ORVO_TEST_LIFELINE";
  options.stderr_to = StdioTarget::null();
  Started node = start_with_output(options, folder);
  auto watch = node.child.exit_watch();
  ASSERT_TRUE(watch.ok()) << watch.error();
  // Long enough for node to start watching; the lifeline may close at any
  // point of its start.
  EXPECT_FALSE(watch->wait_exited(1000ms).value());
  node.child = Child();
  ASSERT_TRUE(watch->wait_exited(kBound).value());
  const std::string said = read_text(node.out);
  EXPECT_TRUE(said == "end\n" || said == "error\n") << said;
}

TEST(ProcessLifeline, NodeSeesTheEndWhenTheHolderDies) {
  if (std::string(ORVO_WINDOWS_NODE).empty()) GTEST_SKIP() << "no node.exe for Windows";
  TestFolder folder;
  const auto reader_out = folder.path() / L"reader.txt";
  Started holder = start_with_output(
      helper({"hold", utf8(reader_out), ORVO_WINDOWS_NODE, lifeline_script()}), folder);
  const auto ids = ids_written(holder.out);
  ASSERT_EQ(ids.size(), 1u) << read_text(holder.out);
  Handle node = open_process(ids[0]);
  ASSERT_TRUE(node);
  EXPECT_TRUE(running(node));
  ::Sleep(1000);  // node starts watching meanwhile; either way it must end
  ASSERT_TRUE(holder.child.kill().ok());
  ASSERT_TRUE(finish(holder.child));
  EXPECT_TRUE(ends_within_bound(node));
  const std::string said = read_text(reader_out);
  EXPECT_TRUE(said == "end\n" || said == "error\n") << said;
}

TEST(ProcessExitWatch, WaitsForTheEndFromAnotherThreadWithoutReaping) {
  auto child = spawn(helper({"sleep"}));
  ASSERT_TRUE(child.ok()) << child.error();
  auto watch = child->exit_watch();
  auto second = child->exit_watch();
  ASSERT_TRUE(watch.ok() && second.ok());
  EXPECT_FALSE(watch->wait_exited(0ms).value());
  EXPECT_FALSE(child->try_wait().value());
  std::optional<Result<bool>> seen;
  std::thread waiter([&] { seen.emplace(watch->wait_exited(kBound)); });
  ASSERT_TRUE(child->kill().ok());
  waiter.join();
  ASSERT_TRUE(seen && seen->ok());
  EXPECT_TRUE(seen->value());
  EXPECT_TRUE(second->wait_exited(0ms).value());
  // Not reaped: the Child still answers and can be waited for.
  auto ended = child->try_wait();
  ASSERT_TRUE(ended.ok() && ended.value());
  EXPECT_EQ(ended.value()->code, 1);
  EXPECT_EQ(child->wait().value().code, 1);
  EXPECT_FALSE(ExitWatch().wait_exited(0ms).ok());
}

TEST(ProcessPin, PinsTrueDescendantsThatOutliveTheirParent) {
  TestFolder folder;
  Started tree = start_with_output(helper({"tree"}), folder);
  const auto ids = ids_written(tree.out);
  ASSERT_EQ(ids.size(), 2u);
  for (std::uint32_t id : ids) EXPECT_EQ(parent_pid_of(id), tree.child.pid());
  std::vector<PinnedProcess> pinned = pin_descendants(tree.child.pid());
  // Wine may list a console host of the child's as well.
  for (std::uint32_t id : ids) EXPECT_TRUE(pinned_holds(pinned, id)) << id;
  EXPECT_LE(pinned.size(), 3u);
  const auto listed = descendants(tree.child.pid());
  for (std::uint32_t id : ids) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << id;
  }
  // Parents come before their children.
  for (const PinnedProcess& p : pinned) {
    const auto parent = parent_pid_of(p.pid());
    ASSERT_TRUE(parent);
    EXPECT_TRUE(*parent == tree.child.pid() || pinned_holds(pinned, *parent)) << p.pid();
  }
  // Ending the parent ends neither: they are ended through their pins.
  ASSERT_TRUE(tree.child.kill().ok());
  ASSERT_TRUE(finish(tree.child));
  // (A console host may end with its console's last program.)
  auto is_grandchild = [&](const PinnedProcess& p) {
    return std::find(ids.begin(), ids.end(), p.pid()) != ids.end();
  };
  for (const PinnedProcess& p : pinned) {
    if (is_grandchild(p)) {
      EXPECT_FALSE(p.has_exited()) << p.pid();
    }
  }
  EXPECT_FALSE(wait_all_exited(pinned, std::chrono::steady_clock::now()));
  for (PinnedProcess& p : pinned) {
    const auto killed = p.kill();
    if (is_grandchild(p)) {
      EXPECT_TRUE(killed.ok()) << p.pid();
    }
  }
  EXPECT_TRUE(wait_all_exited(pinned, std::chrono::steady_clock::now() + kBound));
  for (const PinnedProcess& p : pinned) EXPECT_TRUE(p.has_exited());
  // An ended process has no descendants to pin, nor an id to pin them by.
  EXPECT_TRUE(pin_descendants(0xFFFFFFF0u).empty());
  EXPECT_FALSE(parent_pid_of(0xFFFFFFF0u));
}

TEST(ProcessEndChildren, EndsOurChildrenButNotDetachedPrograms) {
  auto first = spawn(helper({"sleep"}));
  auto second = spawn(helper({"sleep"}));
  ProcessOptions on_its_own = helper({"sleep"});
  on_its_own.detached = true;
  auto detached = spawn(on_its_own);
  ASSERT_TRUE(first.ok() && second.ok() && detached.ok());
  Handle program = open_process(detached->pid());
  ASSERT_TRUE(program);
  // The detached program's Child reads as an intermediate that has ended.
  EXPECT_EQ(detached->wait().value().code, 0);
  EXPECT_EQ(end_children(10s), 0u);
  EXPECT_TRUE(first->try_wait().value());
  EXPECT_TRUE(second->try_wait().value());
  EXPECT_TRUE(running(program));
  ::TerminateProcess(program.raw(), 9);
  EXPECT_TRUE(ends_within_bound(program));
}

}  // namespace
}  // namespace orvo::platform::os::test
