// A small program the process tests start: each mode shows one thing the
// child received or does one thing a test needs. Output goes straight to the
// standard handles (no text-mode translation). A watchdog ends it after two
// minutes, so a failing test leaves nothing behind.
//
//   exit <code>            ends with the code (decimal or 0x...)
//   args <argument>...     writes each argument, each followed by a NUL
//   env <name>...          writes "name=value" or "name unset", one a line
//   cwd                    writes the current folder
//   print <out> <err>      writes out to stdout and err to stderr
//   write-handle <hex>     writes "leaked" to the handle of that value
//   lifeline <variable>    reads the descriptor named by the variable until
//                          its end, then writes "eof"
//   sleep                  waits for the watchdog
//   tree                   starts two programs detached (one through the
//                          layer, one directly), writes their ids, waits
//   tie [tree]             starts a child tied to itself from another
//                          thread (heading a tree of its own with "tree"),
//                          writes its id, waits
//   hold <file> <program> <argument>...
//                          starts the program with a lifeline and its stdout
//                          to the file, writes its id, waits
//   restart <variable>     takes the variable out of its environment, says
//                          whether it is still set, then replaces itself
//                          with "env <variable>"

#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/process.hpp"
#include "platform/os/system.hpp"
#include "platform/os/windows/wide.hpp"

namespace os = orvo::platform::os;

namespace {

void write_to(DWORD which, const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

void out(const std::string& text) {
  write_to(STD_OUTPUT_HANDLE, text);
}

[[noreturn]] void wait_for_watchdog() {
  for (;;) ::Sleep(INFINITE);
}

std::filesystem::path self() {
  return os::executable_path().value();
}

os::ProcessOptions sleeper() {
  os::ProcessOptions options;
  options.program = self();
  options.args = {"sleep"};
  options.stdout_to = os::StdioTarget::null();
  options.stderr_to = os::StdioTarget::null();
  return options;
}

int fail(const std::string& what) {
  write_to(STD_ERROR_HANDLE, what + "\n");
  return 2;
}

int run(const std::vector<std::string>& args) {
  const std::string& mode = args[1];
  if (mode == "exit" && args.size() == 3) {
    ::ExitProcess(static_cast<UINT>(std::strtoul(args[2].c_str(), nullptr, 0)));
  }
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) out(args[i] + std::string(1, '\0'));
    return 0;
  }
  if (mode == "env") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      auto value = os::env_utf8(args[i].c_str());
      out(value ? args[i] + "=" + *value + "\n" : args[i] + " unset\n");
    }
    return 0;
  }
  if (mode == "cwd") {
    wchar_t folder[MAX_PATH * 4];
    const DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
    out(orvo::platform::os::windows::to_utf8(std::wstring_view(folder, n)).value_or("?") + "\n");
    return 0;
  }
  if (mode == "print" && args.size() == 4) {
    out(args[2]);
    write_to(STD_ERROR_HANDLE, args[3]);
    return 0;
  }
  if (mode == "write-handle" && args.size() == 3) {
    const auto value = static_cast<std::uintptr_t>(std::strtoull(args[2].c_str(), nullptr, 16));
    DWORD written = 0;
    ::WriteFile(reinterpret_cast<HANDLE>(value), "leaked", 6, &written, nullptr);
    return 0;
  }
  if (mode == "lifeline" && args.size() == 3) {
    auto number = os::env_utf8(args[2].c_str());
    if (!number) return fail("no lifeline variable");
    const intptr_t raw = ::_get_osfhandle(std::atoi(number->c_str()));
    if (raw == -1 || raw == -2) return fail("no lifeline descriptor");
    char buffer[64];
    DWORD got = 0;
    while (::ReadFile(reinterpret_cast<HANDLE>(raw), buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
    }
    out("eof\n");
    return 0;
  }
  if (mode == "sleep") wait_for_watchdog();
  if (mode == "tree") {
    os::ProcessOptions detached = sleeper();
    detached.detached = true;
    auto first = os::spawn(detached);
    if (!first) return fail(first.error());
    std::wstring command_line = L"\"" + self().native() + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(self().c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                          &info)) {
      return fail("CreateProcessW failed");
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    out(std::to_string(first->pid()) + " " + std::to_string(info.dwProcessId) + "\n");
    wait_for_watchdog();
  }
  if (mode == "tie") {
    std::optional<orvo::platform::Result<os::Child>> started;
    std::thread([&] {
      os::ProcessOptions tied = sleeper();
      tied.ends_with_us = true;
      tied.own_tree = args.size() > 2 && args[2] == "tree";
      started.emplace(os::spawn(tied));
    }).join();
    if (!*started) return fail(started->error());
    out(std::to_string(started->value().pid()) + "\n");
    wait_for_watchdog();
  }
  if (mode == "hold" && args.size() >= 4) {
    auto wide = orvo::platform::os::windows::to_wide(args[2]);
    os::Handle file(::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail("cannot create the output file");
    os::ProcessOptions held;
    held.program = std::filesystem::path(*orvo::platform::os::windows::to_wide(args[3]));
    held.args.assign(args.begin() + 4, args.end());
    held.stdout_to = os::StdioTarget::to(file);
    held.stderr_to = os::StdioTarget::to(file);
    held.lifeline_env = "ORVO_TEST_LIFELINE";
    auto started = os::spawn(held);
    if (!started) return fail(started.error());
    out(std::to_string(started->pid()) + "\n");
    wait_for_watchdog();
  }
  if (mode == "restart" && args.size() == 3) {
    const auto taken = os::take_env_utf8(args[2].c_str());
    out(std::string("taken: ") + (taken ? *taken : "nothing") +
        ", left: " + (os::env_utf8(args[2].c_str()) ? "set" : "unset") + "\n");
    auto replaced = os::replace_image(self(), {args[0], "env", args[2]});
    return fail(replaced.error());
  }
  return fail("unknown mode");
}

}  // namespace

int main() {
  std::thread([] {
    ::Sleep(120'000);
    ::ExitProcess(3);
  }).detach();
  const std::vector<std::string> args = os::process_arguments();
  if (args.size() < 2) return fail("no mode");
  return run(args);
}
