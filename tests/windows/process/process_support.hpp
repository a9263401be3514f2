#pragma once
// What the Windows process tests share: the helper program, a temporary
// folder, files and bounded waits.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/process.hpp"
#include "platform/os/system.hpp"
#include "platform/os/windows/wide.hpp"
#include "windows/support/test_folder.hpp"

namespace orvo::platform::os::test {

using namespace std::chrono_literals;

// Every wait of these tests ends by this bound.
inline constexpr std::chrono::milliseconds kBound = 30s;

inline std::filesystem::path child_program() {
  return executable_dir().value() / L"orvo_test_child.exe";
}

// The helper program in a mode, its standard streams leading nowhere.
inline ProcessOptions helper(std::vector<std::string> args) {
  ProcessOptions options;
  options.program = child_program();
  options.args = std::move(args);
  options.stdout_to = StdioTarget::null();
  options.stderr_to = StdioTarget::null();
  return options;
}

inline Handle create_file(const std::filesystem::path& path) {
  return Handle(::CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the file until the text in it satisfies the test, within the bound.
inline std::string wait_for_text(const std::filesystem::path& path,
                                 const std::function<bool(const std::string&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  std::string text = read_text(path);
  while (!done(text) && std::chrono::steady_clock::now() < deadline) {
    ::Sleep(20);
    text = read_text(path);
  }
  return text;
}

inline bool has_line(const std::string& text) {
  return text.find('\n') != std::string::npos;
}

// Waits (bounded) for the child's end, then reaps it.
inline std::optional<ExitStatus> finish(Child& child) {
  auto watch = child.exit_watch();
  if (!watch) return std::nullopt;
  auto ended = watch->wait_exited(kBound);
  if (!ended || !ended.value()) return std::nullopt;
  auto status = child.wait();
  if (!status) return std::nullopt;
  return status.value();
}

// A handle that can wait for the process with that id, and end it.
inline Handle open_process(std::uint32_t pid) {
  return Handle(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
}

inline bool ends_within_bound(const Handle& process) {
  return ::WaitForSingleObject(process.raw(), static_cast<DWORD>(kBound.count())) == WAIT_OBJECT_0;
}

inline bool running(const Handle& process) {
  return ::WaitForSingleObject(process.raw(), 0) == WAIT_TIMEOUT;
}

// Sets a variable of this process for the test's length and restores the
// value it had after.
class ScopedVariable {
 public:
  ScopedVariable(const std::wstring& name, const std::optional<std::wstring>& value) : name_(name) {
    wchar_t buffer[32768];
    const DWORD n = ::GetEnvironmentVariableW(name.c_str(), buffer, 32768);
    if (n > 0 && n < 32768) old_ = std::wstring(buffer, n);
    ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

inline std::string utf8(const std::filesystem::path& path) {
  return windows::to_utf8(path.native()).value_or("?");
}

}  // namespace orvo::platform::os::test
