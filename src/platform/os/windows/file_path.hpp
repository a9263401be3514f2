#pragma once
// How the Windows file functions of the OS layer name and query files. For
// the layer's own files only (fs.cpp, fs_walk.cpp).

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os/fs.hpp"

namespace orvo::platform::os::windows {

// Share modes that let other handles read, write, rename and delete the file
// while it is open, as POSIX descriptors do.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// System error codes and an information class that the cross compiler's
// headers leave out (their values are Windows' own).
constexpr DWORD kErrorStoppedOnSymlink = 681;       // ERROR_STOPPED_ON_SYMLINK
constexpr DWORD kErrorDirectoryNotSupported = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The path as the wide file functions take it: a full path, which becomes
// its verbatim form (\\?\C:\... or \\?\UNC\...) when it is too long for
// the plain form; the verbatim form has no length limit.
std::wstring system_path(const std::filesystem::path& path);

// A reparse point that stands for another name: a symbolic link or a
// junction. Wine marks a host link to a folder as a reparse point without a
// tag; it counts too, so that no walk ever descends through one.
bool is_link(DWORD attributes, DWORD reparse_tag);

// The entry's type from its attributes, a link as Symlink.
EntryType entry_type(DWORD attributes, DWORD reparse_tag);

// Whether the open entry is a link, as the handle sees it.
bool handle_is_link(HANDLE entry);

// Whether the entry opened is the entry `name` of the open folder parent
// itself, not what a link there points to: Wine opens the target of a host
// link even when asked for the entry itself, and deleting through such a
// handle would delete the target. True when the system cannot tell.
bool is_entry_itself(HANDLE parent, HANDLE entry, std::wstring_view name);

// The same for an entry opened by its path.
bool is_entry_itself(const std::filesystem::path& path, HANDLE entry);

// Removes the entry at path as itself (a link as the link) through a handle
// of its own; what the system would open through (a host link under Wine)
// is refused. Returns the Win32 error code, 0 on success.
DWORD remove_entry(const std::filesystem::path& path);

// Marks the open entry (opened with DELETE) for deletion; it goes when the
// handle closes. A read-only file loses that attribute first, as unlink
// ignores modes. Returns the Win32 error code, 0 on success.
DWORD delete_by_handle(HANDLE entry);

}  // namespace orvo::platform::os::windows
