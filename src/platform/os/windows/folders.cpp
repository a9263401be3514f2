// The per-user folders behind the XDG roots of platform/os/system.hpp, in
// their Windows form: the known folders of the user's profile.

#include <windows.h>
// windows.h first: these build on its types.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/os/error.hpp"
#include "platform/os/system.hpp"

namespace orvo::platform::os {
namespace {

Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  if (FAILED(result)) {
    ::CoTaskMemFree(raw);
    // A failure HRESULT of the Win32 facility carries the system error code.
    const int code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result)
                                                                : static_cast<int>(result);
    return Err{os_error_text(code)};
  }
  std::filesystem::path path(raw);
  ::CoTaskMemFree(raw);
  return path;
}

}  // namespace

// Settings roam with the user's profile.
Result<std::filesystem::path> xdg_config_home() {
  return known_folder(FOLDERID_RoamingAppData);
}

// Data and caches stay on this machine: Windows keeps both in the local
// application data folder.
Result<std::filesystem::path> xdg_data_home() {
  return known_folder(FOLDERID_LocalAppData);
}

Result<std::filesystem::path> xdg_cache_home() {
  return known_folder(FOLDERID_LocalAppData);
}

// Windows has no per-session runtime folder.
std::optional<std::filesystem::path> xdg_runtime_dir() {
  return std::nullopt;
}

}  // namespace orvo::platform::os
