// Where a program is found on Windows: the executable's folder, the system
// folders, then each absolute PATH entry. Unlike the system's own search, the
// current folder is never searched, nor is a relative PATH entry (which would
// name a folder below it).

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/process.hpp"
#include "platform/os/system.hpp"
#include "platform/os/windows/path_list.hpp"
#include "platform/os/windows/wide.hpp"

namespace orvo::platform::os {
namespace {

// A system folder as GetSystemDirectoryW and GetWindowsDirectoryW give it.
template <class Query>
std::optional<std::filesystem::path> system_folder(Query query) {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT n = query(folder.data(), static_cast<UINT>(folder.size()));
    if (n == 0) return std::nullopt;
    if (n < folder.size()) {
      folder.resize(n);
      return std::filesystem::path(folder);
    }
    folder.resize(n);  // n counts the terminating NUL when the buffer is short
  }
}

}  // namespace

bool is_executable_file(const std::filesystem::path& path) {
  // Opening for execution follows links and refuses folders (which open
  // only with backup semantics) as well as files this process may not run.
  Handle file(::CreateFileW(path.c_str(), FILE_EXECUTE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(file.raw(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         ::GetFileType(file.raw()) == FILE_TYPE_DISK;
}

std::vector<std::filesystem::path> path_candidates(std::string_view name) {
  std::vector<std::filesystem::path> candidates;
  const auto wide_name = windows::to_wide(name);
  const auto path = env_utf8("PATH");
  if (!wide_name || !path) return candidates;
  for (const std::string& entry : windows::split_paths(*path)) {
    const auto folder = windows::to_wide(entry);
    if (!folder || folder->empty()) continue;
    const std::filesystem::path folder_path(*folder);
    if (folder_path.is_absolute()) candidates.push_back(folder_path / *wide_name);
  }
  return candidates;
}

Result<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos) {
    return Err{"program not found"};
  }
  auto wide_name = windows::to_wide(name);
  if (!wide_name) return Err{"program not found"};
  // A bare name means the program's file: "node" is node.exe.
  if (!std::filesystem::path(*wide_name).has_extension()) *wide_name += L".exe";
  auto file_name = windows::to_utf8(*wide_name).value_or(std::string());

  std::vector<std::filesystem::path> folders;
  if (auto exe_dir = executable_dir()) folders.push_back(std::move(exe_dir.value()));
  if (auto system = system_folder(::GetSystemDirectoryW)) folders.push_back(std::move(*system));
  if (auto windows_dir = system_folder(::GetWindowsDirectoryW)) {
    folders.push_back(std::move(*windows_dir));
  }
  for (const auto& folder : folders) {
    auto candidate = folder / *wide_name;
    if (is_executable_file(candidate)) return candidate;
  }
  for (auto& candidate : path_candidates(file_name)) {
    if (is_executable_file(candidate)) return std::move(candidate);
  }
  return Err{"program not found"};
}

}  // namespace orvo::platform::os
