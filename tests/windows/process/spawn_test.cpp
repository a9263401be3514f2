// Starting a child on Windows: exit codes, the command line, the
// environment block, the folder, the standard streams and the handle list,
// the program search, and the restart that stands in for an exec.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/path_list.hpp"
#include "platform/os/process.hpp"
#include "platform/os/system.hpp"
#include "process_support.hpp"

namespace orvo::platform::os::test {
namespace {

// Runs the helper with stdout to a file and answers what it wrote.
std::string output_of(ProcessOptions options) {
  TestFolder folder;
  const auto out = folder.path() / L"out.txt";
  {
    Handle file = create_file(out);
    EXPECT_TRUE(file);
    options.stdout_to = StdioTarget::to(file);
    auto child = spawn(options);
    EXPECT_TRUE(child.ok()) << (child ? "" : child.error());
    if (!child) return "";
    auto status = finish(child.value());
    EXPECT_TRUE(status && status->code == 0) << (status ? status->text() : "no end");
  }
  return read_text(out);
}

TEST(ProcessSpawn, ExitCodesAndTheirText) {
  const struct {
    const char* argument;
    std::uint32_t code;
    const char* text;
  } cases[] = {
      {"0", 0, "exit code: 0"},
      {"7", 7, "exit code: 7"},
      {"0xC0000005", 0xC0000005u, "exit code: 0xc0000005"},
  };
  for (const auto& c : cases) {
    auto child = spawn(helper({"exit", c.argument}));
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_GT(child->pid(), 0u);
    auto status = finish(child.value());
    ASSERT_TRUE(status) << c.argument;
    EXPECT_EQ(status->code, static_cast<int>(c.code)) << c.argument;
    EXPECT_EQ(status->text(), c.text);
    // Asked again, the same answer; the child is reaped now.
    auto again = child->try_wait();
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(again.value());
    EXPECT_EQ(again.value()->code, status->code);
    EXPECT_EQ(child->wait().value().code, status->code);
    EXPECT_FALSE(child->kill().ok());
    EXPECT_FALSE(child->exit_watch().ok());
  }
}

TEST(ProcessSpawn, ArgumentsArriveExactly) {
  const std::vector<std::string> arguments = {
      "plain",
      "with space",
      "",
      "tab\there",
      "quote\"inside",
      "\"",
      "trailing\\",
      "C:\\Program Files\\app\\",
      "back\\\\\"slash",
      "\\\\server\\share",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
  };
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  const std::string out = output_of(helper(args));
  std::vector<std::string> received;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\0', start)) != std::string::npos; start = end + 1) {
    received.push_back(out.substr(start, end - start));
  }
  EXPECT_EQ(received, arguments);
}

TEST(ProcessSpawn, EnvironmentChangesApplyWhateverTheNameCase) {
  const ScopedVariable replaced(L"ORVO_PROC_REPLACED", L"old");
  const ScopedVariable kept(L"ORVO_PROC_KEPT", L"kept");
  const ScopedVariable gone(L"ORVO_PROC_GONE", L"here");
  const ScopedVariable back(L"ORVO_PROC_BACK", L"first");
  ProcessOptions options = helper({"env", "ORVO_PROC_REPLACED", "ORVO_PROC_KEPT", "ORVO_PROC_GONE",
                                   "ORVO_PROC_NEW", "ORVO_PROC_BACK", "ORVO_PROC_LAST"});
  options.env = {
      {"orvo_proc_replaced", "new \xc3\xa9"},
      {"Orvo_Proc_Gone", std::nullopt},
      {"ORVO_PROC_NEW", "x=y"},
      {"orvo_proc_back", std::nullopt},
      {"ORVO_PROC_BACK", "again"},
      {"ORVO_PROC_LAST", "set"},
      {"orvo_proc_last", std::nullopt},
  };
  EXPECT_EQ(output_of(options),
            "ORVO_PROC_REPLACED=new \xc3\xa9\n"
            "ORVO_PROC_KEPT=kept\n"
            "ORVO_PROC_GONE unset\n"
            "ORVO_PROC_NEW=x=y\n"
            "ORVO_PROC_BACK=again\n"
            "ORVO_PROC_LAST unset\n");
}

TEST(ProcessSpawn, TextThatIsNotUtf8IsRefused) {
  ProcessOptions argument = helper({"args", "bad \xff"});
  auto refused = spawn(argument);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "a process argument is not valid UTF-8");
  ProcessOptions variable = helper({"exit", "0"});
  variable.env = {{"ORVO_PROC_BAD", "\xc3"}};
  refused = spawn(variable);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "a process environment variable is not valid UTF-8");
}

TEST(ProcessSpawn, RunsInTheGivenFolderOrOurs) {
  TestFolder root;
  const std::filesystem::path folder = root.path() / L"dossier \u00e9t\u00e9";
  std::filesystem::create_directories(folder);
  ProcessOptions options = helper({"cwd"});
  options.cwd = folder;
  EXPECT_EQ(output_of(options), utf8(folder) + "\n");
  wchar_t ours[MAX_PATH * 4];
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 4, ours);
  EXPECT_EQ(output_of(helper({"cwd"})), utf8(std::wstring(ours, n)) + "\n");
}

TEST(ProcessSpawn, StandardStreamsToFilesOrNowhere) {
  TestFolder folder;
  const auto out = folder.path() / L"out.txt";
  const auto err = folder.path() / L"err.txt";
  const auto both = folder.path() / L"both.txt";
  {
    Handle out_file = create_file(out);
    Handle err_file = create_file(err);
    ProcessOptions apart = helper({"print", "to out", "to err"});
    apart.stdout_to = StdioTarget::to(out_file);
    apart.stderr_to = StdioTarget::to(err_file);
    auto child = spawn(apart);
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_TRUE(finish(child.value()));
  }
  EXPECT_EQ(read_text(out), "to out");
  EXPECT_EQ(read_text(err), "to err");
  {
    // One handle for both streams, as the server's log is given.
    Handle file = create_file(both);
    auto second = duplicate(file);
    ASSERT_TRUE(second.ok()) << second.error();
    ProcessOptions together = helper({"print", "one ", "two"});
    together.stdout_to = StdioTarget::to(file);
    together.stderr_to = StdioTarget::to(second.value());
    auto child = spawn(together);
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_TRUE(finish(child.value()));
  }
  EXPECT_EQ(read_text(both), "one two");
  // Inherited: the child writes where our own standard handle leads.
  const auto inherited = folder.path() / L"inherited.txt";
  {
    Handle file = create_file(inherited);
    const HANDLE ours = ::GetStdHandle(STD_ERROR_HANDLE);
    ASSERT_TRUE(::SetStdHandle(STD_ERROR_HANDLE, file.raw()));
    ProcessOptions options = helper({"print", "", "to our stderr"});
    options.stderr_to = StdioTarget::inherit();
    auto child = spawn(options);
    ::SetStdHandle(STD_ERROR_HANDLE, ours);
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_TRUE(finish(child.value()));
  }
  EXPECT_EQ(read_text(inherited), "to our stderr");
  // To the null device: the child writes and ends well.
  auto nowhere = spawn(helper({"print", "lost", "lost too"}));
  ASSERT_TRUE(nowhere.ok()) << nowhere.error();
  auto status = finish(nowhere.value());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

// The child writes to the handle value of an inheritable pipe end of ours:
// only a child that inherited it reaches the pipe.
TEST(ProcessSpawn, NoHandleOfOursBesidesTheListedOnesReachesTheChild) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  Handle reader(read_end);
  Handle writer(write_end);
  char value[32];
  std::snprintf(value, sizeof value, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(write_end)));
  auto child = spawn(helper({"write-handle", value}));
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(finish(child.value()));
  writer.reset();
  char buffer[16];
  DWORD got = 0;
  const BOOL read = ::ReadFile(reader.raw(), buffer, sizeof buffer, &got, nullptr);
  EXPECT_TRUE(!read || got == 0) << std::string(buffer, got);
}

// Reads what is in the pipe until it is broken (no writer left), within the
// bound; false when a writer still holds it then.
bool broken_within_bound(const Handle& reader) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(reader.raw(), nullptr, 0, nullptr, &available, nullptr)) {
      return ::GetLastError() == ERROR_BROKEN_PIPE;
    }
    if (available > 0) {
      char buffer[64];
      DWORD got = 0;
      if (!::ReadFile(reader.raw(), buffer, sizeof buffer, &got, nullptr)) return false;
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::Sleep(10);
  }
}

// While one thread starts long-lived children, another starts short ones
// whose stdout is a pipe: once a short one has ended, no process may hold
// that pipe's write end, or a leak reached a long-lived child.
TEST(ProcessSpawn, NoHandleReachesAChildThatAnotherThreadStarts) {
  std::atomic<bool> done{false};
  std::vector<Child> sleepers;
  std::thread starter([&] {
    while (!done && sleepers.size() < 40) {
      auto child = spawn(helper({"sleep"}));
      if (!child) break;
      sleepers.push_back(std::move(child.value()));
    }
  });
  int leaks = 0;
  for (int round = 0; round < 12; ++round) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) {
      ADD_FAILURE() << "no pipe";
      break;
    }
    Handle reader(read_end);
    std::optional<Result<Child>> child;
    {
      Handle writer(write_end);
      ProcessOptions options = helper({"print", "round", ""});
      options.stdout_to = StdioTarget::to(writer);
      child.emplace(spawn(options));
    }
    // The starter is joined below whatever happens here.
    if (!child->ok() || !finish(child->value())) {
      ADD_FAILURE() << (child->ok() ? "no end" : child->error());
      break;
    }
    // Under Wine the child's handles close a moment after its end is seen.
    if (!broken_within_bound(reader)) {
      ++leaks;
      break;
    }
  }
  done = true;
  starter.join();
  EXPECT_FALSE(sleepers.empty());
  for (Child& sleeper : sleepers) {
    EXPECT_TRUE(sleeper.kill().ok());
    EXPECT_TRUE(finish(sleeper));
  }
  EXPECT_EQ(leaks, 0);
}

TEST(ProcessSpawn, ABareNameIsSearchedAndAProgramThatIsNotThereIsAnError) {
  ProcessOptions by_name = helper({"exit", "5"});
  by_name.program = "orvo_test_child";
  auto found = spawn(by_name);
  ASSERT_TRUE(found.ok()) << found.error();
  auto status = finish(found.value());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 5);
  ProcessOptions missing = helper({});
  missing.program = "orvo-no-such-program";
  auto not_found = spawn(missing);
  ASSERT_FALSE(not_found.ok());
  EXPECT_EQ(not_found.error(), "program not found");
  TestFolder folder;
  missing.program = folder.path() / L"missing.exe";
  auto no_file = spawn(missing);
  ASSERT_FALSE(no_file.ok());
  EXPECT_NE(no_file.error().find(" (os error "), std::string::npos) << no_file.error();
}

// find_program and path_candidates read PATH; each case sets its own.
class ProgramSearch : public ::testing::Test {
 protected:
  std::filesystem::path place(const std::filesystem::path& folder, const std::wstring& name) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(child_program(), folder / name,
                               std::filesystem::copy_options::overwrite_existing);
    return folder / name;
  }
  TestFolder root_;
};

TEST_F(ProgramSearch, TheExecutablesFolderComesFirst) {
  place(root_.path() / L"a", L"orvo_test_child.exe");
  const ScopedVariable path(L"PATH", (root_.path() / L"a").native());
  const auto expected = executable_dir().value() / L"orvo_test_child.exe";
  for (const char* name : {"orvo_test_child", "orvo_test_child.exe", "ORVO_TEST_CHILD.EXE"}) {
    auto found = find_program(name);
    ASSERT_TRUE(found.ok()) << name;
    EXPECT_TRUE(std::filesystem::equivalent(found.value(), expected)) << utf8(found.value());
  }
}

TEST_F(ProgramSearch, SystemFoldersThenAbsolutePathEntriesInOrder) {
  const auto a = root_.path() / L"a";
  const auto b = root_.path() / L"b";
  const auto quoted = root_.path() / L"with;semicolon \u00e9";
  place(a, L"orvo_in_path.exe");
  place(b, L"orvo_in_path.exe");
  place(quoted, L"orvo_in_quoted.exe");
  const std::wstring list =
      L";.;relative;" + a.native() + L";" + b.native() + L";\"" + quoted.native() + L"\"";
  const ScopedVariable path(L"PATH", list);
  auto found = find_program("orvo_in_path");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), a / L"orvo_in_path.exe");
  found = find_program("orvo_in_quoted");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), quoted / L"orvo_in_quoted.exe");
  // The system folder comes before PATH, which does not name it here.
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  found = find_program("cmd");
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(std::filesystem::equivalent(
      found.value(), std::filesystem::path(std::wstring(system, n)) / L"cmd.exe"));
  EXPECT_EQ(path_candidates("x.exe"),
            (std::vector<std::filesystem::path>{a / L"x.exe", b / L"x.exe", quoted / L"x.exe"}));
}

TEST_F(ProgramSearch, NeverTheCurrentFolderNorARelativeEntry) {
  const auto here = root_.path() / L"here";
  place(here, L"orvo_only_here.exe");
  place(here / L"sub", L"orvo_only_below.exe");
  wchar_t previous[MAX_PATH * 4];
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 4, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(here.c_str()));
  {
    const ScopedVariable path(L"PATH", std::wstring(L".;sub;;\\sub;C:sub"));
    EXPECT_EQ(find_program("orvo_only_here").error(), "program not found");
    EXPECT_EQ(find_program("orvo_only_below").error(), "program not found");
    EXPECT_TRUE(path_candidates("orvo_only_here.exe").empty());
    ProcessOptions options = helper({});
    options.program = "orvo_only_here";
    EXPECT_EQ(spawn(options).error(), "program not found");
  }
  ::SetCurrentDirectoryW(std::wstring(previous, n).c_str());
  for (const char* name : {"", "sub\\orvo_only_below", "sub/orvo_only_below", "C:orvo"}) {
    EXPECT_FALSE(find_program(name).ok()) << name;
  }
  EXPECT_TRUE(is_executable_file(here / L"orvo_only_here.exe"));
  EXPECT_FALSE(is_executable_file(here));
  EXPECT_FALSE(is_executable_file(here / L"missing.exe"));
}

TEST(ProcessPathList, PrependsWithTheWindowsRule) {
  const struct {
    const char* folder;
    std::optional<std::string> inherited;
    std::optional<std::string> expected;
  } cases[] = {
      {"C:\\node", std::string("C:\\Windows;C:\\bin"), std::string("C:\\node;C:\\Windows;C:\\bin")},
      {"C:\\node", std::nullopt, std::string("C:\\node")},
      {"C:\\node", std::string(""), std::string("C:\\node")},
      {"C:\\a;b", std::string("C:\\bin"), std::string("\"C:\\a;b\";C:\\bin")},
      {"C:\\node", std::string("\"C:\\x;y\";C:\\bin"), std::string("C:\\node;\"C:\\x;y\";C:\\bin")},
      {"C:\\a\"b", std::string("C:\\bin"), std::nullopt},
      {"", std::string("C:\\bin"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prepend_path_list(c.folder, c.inherited), c.expected) << c.folder;
  }
}

// The new process gets the same arguments' form, this environment and what
// was taken out of it; the old one ends with 0 at once.
TEST(ProcessRestart, TheNewProcessGetsTheTakenVariableBackAndNoneElse) {
  TestFolder folder;
  const auto out = folder.path() / L"out.txt";
  {
    Handle file = create_file(out);
    ProcessOptions options = helper({"restart", "ORVO_PROC_TAKEN"});
    options.env = {{"ORVO_PROC_TAKEN", "secret \xc3\xa9"}};
    options.stdout_to = StdioTarget::to(file);
    auto child = spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    auto status = finish(child.value());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }
  const std::string expected =
      "taken: secret \xc3\xa9, left: unset\n"
      "ORVO_PROC_TAKEN=secret \xc3\xa9\n";
  EXPECT_EQ(wait_for_text(out, [&](const std::string& t) { return t.size() >= expected.size(); }),
            expected);
}

}  // namespace
}  // namespace orvo::platform::os::test
