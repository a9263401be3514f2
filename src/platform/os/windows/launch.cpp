#include "platform/os/windows/launch.hpp"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/os/handle.hpp"
#include "platform/os/windows/environment.hpp"
#include "platform/os/windows/error_text.hpp"
#include "platform/os/windows/wide.hpp"

namespace orvo::platform::os::windows {
namespace {

// The name of an entry "NAME=value"; a leading '=' belongs to the name (the
// hidden per-drive folders read "=C:=C:\work").
std::wstring_view entry_name(std::wstring_view entry) {
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

bool names_less(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

// The C runtime's flags for an inherited descriptor: open, and a pipe.
constexpr unsigned char kDescriptorOpen = 0x01;
constexpr unsigned char kDescriptorPipe = 0x08;

// The block the C runtime of the child reads its inherited descriptors from
// (STARTUPINFOW.lpReserved2): the count, one flag byte per descriptor, then
// one HANDLE per descriptor, packed. Descriptors 0 to 2 are left unset, so
// the runtime takes them from the standard handles.
std::vector<unsigned char> descriptor_block(HANDLE descriptor3) {
  constexpr int kCount = 4;
  std::vector<unsigned char> block(sizeof(int) + kCount * (1 + sizeof(HANDLE)));
  std::memcpy(block.data(), &kCount, sizeof kCount);
  unsigned char* flags = block.data() + sizeof(int);
  unsigned char* handles = flags + kCount;
  for (int descriptor = 0; descriptor < kCount; ++descriptor) {
    const HANDLE value = descriptor == 3 ? descriptor3 : INVALID_HANDLE_VALUE;
    flags[descriptor] = descriptor == 3 ? (kDescriptorOpen | kDescriptorPipe) : 0;
    std::memcpy(handles + descriptor * sizeof(HANDLE), &value, sizeof value);
  }
  return block;
}

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    ::DeleteProcThreadAttributeList(list);
    ::HeapFree(::GetProcessHeap(), 0, list);
  }
};

struct Cells {
  std::mutex mutex;
  std::vector<Handle> jobs;
  std::vector<Handle> detached;

  // Drops the jobs that hold no process any more and the detached programs
  // that have ended. Called with the mutex held.
  void prune() {
    std::erase_if(jobs, [](const Handle& job) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
      return ::QueryInformationJobObject(job.raw(), JobObjectBasicAccountingInformation, &info,
                                         sizeof info, nullptr) &&
             info.ActiveProcesses == 0;
    });
    std::erase_if(detached, [](const Handle& process) {
      return ::WaitForSingleObject(process.raw(), 0) != WAIT_TIMEOUT;
    });
  }
};

// Never destroyed: the system closes the held jobs when the process ends,
// whichever thread is still running then.
Cells& cells() {
  static Cells* const instance = new Cells;
  return *instance;
}

}  // namespace

std::vector<wchar_t> environment_block(const EnvChanges& changes) {
  std::vector<EnvVar> variables;
  std::vector<std::wstring> unreadable;  // not valid UTF-16: passed on as they are
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      const std::wstring_view name = entry_name(text);
      const std::wstring_view value =
          name.size() < text.size() ? text.substr(name.size() + 1) : std::wstring_view();
      auto utf8_name = to_utf8(name);
      auto utf8_value = to_utf8(value);
      if (utf8_name && utf8_value) {
        variables.push_back({std::move(*utf8_name), std::move(*utf8_value)});
      } else {
        unreadable.emplace_back(text);
      }
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  for (const auto& [name, value] : changes) {
    std::erase_if(unreadable, [&](const std::wstring& entry) {
      auto utf8_name = to_utf8(entry_name(entry));
      return utf8_name && env_names_equal(*utf8_name, name);
    });
    if (value) {
      set_env(variables, name, *value);
    } else {
      std::erase_if(variables, [&](const EnvVar& var) { return env_names_equal(var.name, name); });
    }
  }
  std::vector<std::wstring> entries = std::move(unreadable);
  for (const EnvVar& var : variables) {
    // Text that is not UTF-8 was refused before (spawn checks the changes).
    entries.push_back(to_wide(var.name).value_or(L"") + L"=" + to_wide(var.value).value_or(L""));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return names_less(entry_name(a), entry_name(b));
  });
  std::vector<wchar_t> block;
  for (const std::wstring& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

Result<PROCESS_INFORMATION> create_process(const Launch& launch) {
  const HANDLE self = ::GetCurrentProcess();
  std::vector<Handle> copies;  // the inheritable copies, closed on return
  std::vector<HANDLE> inherited;
  auto inheritable = [&](HANDLE original, HANDLE& copy) {
    copy = nullptr;
    if (original == nullptr || original == INVALID_HANDLE_VALUE) return true;
    if (!::DuplicateHandle(self, original, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      return false;
    }
    copies.emplace_back(copy);
    inherited.push_back(copy);
    return true;
  };

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* targets[3] = {&startup.StartupInfo.hStdInput, &startup.StartupInfo.hStdOutput,
                        &startup.StartupInfo.hStdError};
  for (int i = 0; i < 3; ++i) {
    if (!inheritable(launch.stdio[i], *targets[i])) return Err{last_windows_error_text()};
  }
  HANDLE descriptor3 = nullptr;
  std::vector<unsigned char> descriptors;
  if (launch.descriptor3 != nullptr) {
    if (!inheritable(launch.descriptor3, descriptor3)) return Err{last_windows_error_text()};
    descriptors = descriptor_block(descriptor3);
    startup.StartupInfo.cbReserved2 = static_cast<WORD>(descriptors.size());
    startup.StartupInfo.lpReserved2 = descriptors.data();
  }

  // The handle list names the only handles the child inherits: other
  // inheritable handles of ours (another thread's copies for its own child
  // among them) stay here.
  std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>
      attributes;
  if (!inherited.empty()) {
    SIZE_T size = 0;
    (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* list =
        static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::HeapAlloc(::GetProcessHeap(), 0, size));
    if (list == nullptr) return Err{windows_error_text(ERROR_NOT_ENOUGH_MEMORY)};
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      const DWORD error = ::GetLastError();
      ::HeapFree(::GetProcessHeap(), 0, list);
      return Err{windows_error_text(error)};
    }
    attributes.reset(list);
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return Err{last_windows_error_text()};
    }
    startup.lpAttributeList = list;
  }

  std::wstring command_line = launch.command_line;
  PROCESS_INFORMATION info{};
  const BOOL created = ::CreateProcessW(
      launch.application.c_str(), command_line.data(), nullptr, nullptr,
      inherited.empty() ? FALSE : TRUE,
      launch.flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
      launch.environment.empty() ? nullptr : const_cast<wchar_t*>(launch.environment.data()),
      launch.cwd ? launch.cwd->c_str() : nullptr, &startup.StartupInfo, &info);
  if (!created) return Err{last_windows_error_text()};
  return info;
}

bool hold_job_while_alive(HANDLE job) {
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, job, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return false;
  Cells& all = cells();
  const std::lock_guard lock(all.mutex);
  all.prune();
  all.jobs.emplace_back(copy);
  return true;
}

void note_detached(HANDLE process) {
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, process, self, &copy,
                         SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
    return;
  }
  Cells& all = cells();
  const std::lock_guard lock(all.mutex);
  all.prune();
  all.detached.emplace_back(copy);
}

std::vector<std::uint32_t> running_detached() {
  Cells& all = cells();
  const std::lock_guard lock(all.mutex);
  all.prune();
  std::vector<std::uint32_t> ids;
  for (const Handle& process : all.detached) ids.push_back(::GetProcessId(process.raw()));
  return ids;
}

}  // namespace orvo::platform::os::windows
