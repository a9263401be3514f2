// The crash handler on Windows (platform/os/crash.hpp): an unhandled-exception
// filter reports the fatal exception by its code, then ends the process with
// that code, as Windows would have.

#include "platform/os/crash.hpp"

#include <windows.h>
// windows.h first: dbghelp.h builds on its types.
#include <cxxabi.h>
#include <dbghelp.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace orvo::platform::os::crash {
namespace {

struct ExceptionName {
  DWORD code;
  const char* name;
};

constexpr ExceptionName kExceptionNames[] = {
    {0xC0000005u, "access violation"},         {0xC0000006u, "in-page error"},
    {0xC000001Du, "illegal instruction"},      {0xC0000025u, "noncontinuable exception"},
    {0xC000008Cu, "array bounds exceeded"},    {0xC000008Eu, "floating-point division by zero"},
    {0xC0000094u, "integer division by zero"}, {0xC0000095u, "integer overflow"},
    {0xC0000096u, "privileged instruction"},   {0xC00000FDu, "stack overflow"},
    {0xC0000374u, "heap corruption"},          {0xC0000409u, "stack buffer overrun"},
    {0x80000002u, "datatype misalignment"},    {0x80000003u, "breakpoint"},
};

// "fatal exception 0xc0000005 (access violation)" into out, without
// allocating: the fault may have come inside the allocator.
void describe(DWORD code, char (&out)[80]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char* at = out;
  const auto put = [&](const char* text) {
    while (*text != '\0' && at < out + sizeof out - 1) *at++ = *text++;
  };
  put("fatal exception 0x");
  for (int shift = 28; shift >= 0; shift -= 4) *at++ = kDigits[(code >> shift) & 0xF];
  for (const ExceptionName& known : kExceptionNames) {
    if (known.code != code) continue;
    put(" (");
    put(known.name);
    put(")");
  }
  *at = '\0';
}

std::atomic<bool> g_installed{false};
std::atomic<FaultReport> g_report{nullptr};
std::atomic<bool> g_reporting{false};
thread_local bool t_in_report = false;
thread_local bool t_prepared = false;

constexpr DWORD kStackOverflow = 0xC00000FDu;
// A stack for the report of a stack overflow, made when the handler is
// installed (a fiber can run on any thread).
void* g_overflow_fiber = nullptr;
DWORD g_overflow_code = 0;
const char* g_overflow_description = nullptr;

[[noreturn]] void end_with(DWORD code) {
  ::TerminateProcess(::GetCurrentProcess(), code);
  ::ExitProcess(code);  // TerminateProcess does not return for this process
}

void WINAPI report_overflow(void*);

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers != nullptr && pointers->ExceptionRecord != nullptr
                         ? pointers->ExceptionRecord->ExceptionCode
                         : 0xC0000025u;
  if (t_in_report) end_with(code);
  if (g_reporting.exchange(true)) {
    // Another thread is reporting; give it time to finish before this one
    // ends the process.
    ::Sleep(5000);
    end_with(code);
  }
  t_in_report = true;
  static char description[80];  // only this one thread ever gets here
  describe(code, description);
  if (code == kStackOverflow && g_overflow_fiber != nullptr) {
    // What is left of the stack may not hold the report: it runs on a stack
    // of its own, still on this thread (its thread-locals, its name).
    g_overflow_code = code;
    g_overflow_description = description;
    if (::IsThreadAFiber() || ::ConvertThreadToFiber(nullptr) != nullptr) {
      ::SwitchToFiber(g_overflow_fiber);
    }
  }
  if (FaultReport report = g_report.load()) report(description);
  end_with(code);
}

// The report of a stack overflow, on the fiber made for it.
void WINAPI report_overflow(void*) {
  if (FaultReport report = g_report.load()) report(g_overflow_description);
  end_with(g_overflow_code);
}

// What stack_addresses and function_name share: dbghelp is not thread-safe.
std::mutex& symbols_mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

bool symbols_ready() {
  static const bool ready = [] {
    ::SymSetOptions(SYMOPT_DEFERRED_LOADS);
    return ::SymInitialize(::GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }();
  return ready;
}

}  // namespace

void install_fault_handler(FaultReport report) {
  if (g_installed.exchange(true)) return;
  g_report.store(report);
  // The first walk loads what it needs; do it now rather than in the filter.
  void* warm[2];
  (void)::RtlCaptureStackBackTrace(0, 2, warm, nullptr);
  prepare_thread();
  // 256 KiB reserved, committed as it is used.
  g_overflow_fiber = ::CreateFiberEx(64 * 1024, 256 * 1024, 0, report_overflow, nullptr);
  ::SetUnhandledExceptionFilter(on_unhandled_exception);
}

void prepare_thread() {
  if (!g_installed.load() || t_prepared) return;
  t_prepared = true;
  // When the stack runs out, the filter runs on what is left of it: keep
  // enough back for the report.
  ULONG guarantee = 0;
  if (::SetThreadStackGuarantee(&guarantee) && guarantee >= 64 * 1024) return;
  guarantee = 64 * 1024;
  (void)::SetThreadStackGuarantee(&guarantee);
}

void abort_process() {
  // The exit code of abort(), without coming back through any handler.
  ::TerminateProcess(::GetCurrentProcess(), 3);
  ::ExitProcess(3);
}

void write_stderr(std::string_view text) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    const DWORD chunk = static_cast<DWORD>(text.size() < (1u << 30) ? text.size() : (1u << 30));
    DWORD written = 0;
    if (!::WriteFile(error, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

std::vector<void*> stack_addresses(std::size_t max) {
  std::vector<void*> frames(max);
  std::size_t filled = 0;
  // Older systems take fewer than 63 frames per call.
  while (filled < max) {
    const DWORD want = static_cast<DWORD>(max - filled < 62 ? max - filled : 62);
    const USHORT got = ::RtlCaptureStackBackTrace(static_cast<DWORD>(filled), want,
                                                  frames.data() + filled, nullptr);
    filled += got;
    if (got < want) break;
  }
  // The walk may end on a null return address: not a frame.
  while (filled > 0 && frames[filled - 1] == nullptr) --filled;
  frames.resize(filled);
  return frames;
}

std::string function_name(void* return_address) {
  std::lock_guard lock(symbols_mutex());
  if (!symbols_ready()) return "<unknown>";
  alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + 1024];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
  std::memset(buffer, 0, sizeof buffer);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = 1024;
  // A return address points past the call; look up the call itself.
  const auto lookup = reinterpret_cast<DWORD64>(return_address) - 1;
  DWORD64 displacement = 0;
  if (!::SymFromAddr(::GetCurrentProcess(), lookup, &displacement, symbol) ||
      symbol->NameLen == 0) {
    return "<unknown>";
  }
  const std::string raw(symbol->Name, symbol->NameLen);
  int status = 0;
  char* demangled = abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : raw;
  std::free(demangled);
  return name;
}

}  // namespace orvo::platform::os::crash
