// Walks below an open folder on Windows (platform/os/fs.hpp): every entry is
// opened relative to its parent's handle (NtCreateFile with a root folder)
// and as the entry itself, never through a reparse point, so a folder
// swapped for a link or a junction at any moment is refused rather than
// followed. Removal marks each open entry for deletion through its own
// handle.

#include <windows.h>
// windows.h first: winternl.h builds on its types.
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/error.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/windows/file_path.hpp"
#include "platform/os/windows/wide.hpp"

namespace orvo::platform::os {
namespace {

using windows::delete_by_handle;
using windows::handle_is_link;
using windows::is_entry_itself;
using windows::kShareAll;
using windows::system_path;

// Keeps the first failure of a walk that goes on past failures.
struct FirstError {
  std::optional<DWORD> code;
  void note(DWORD value) {
    if (!code) code = value;
  }
};

struct RawEntry {
  std::wstring name;
  DWORD attributes = 0;
  DWORD reparse_tag = 0;
  std::uint64_t length = 0;
};

// Opens name (one component, or empty for dir itself) relative to dir.
// Returns the Win32 error code, 0 on success.
DWORD open_at(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG options,
              Handle& out) {
  UNICODE_STRING text{};
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes{};
  // No OBJ_INHERIT: the handle stays with this process.
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE raw = nullptr;
  const NTSTATUS status =
      ::NtCreateFile(&raw, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                     options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) return ::RtlNtStatusToDosError(status);
  out.reset(raw);
  return 0;
}

// The entries of the open folder, read through a handle of their own so the
// caller's handle keeps its position. Returns the Win32 error code on failure.
DWORD read_entries(HANDLE dir, std::vector<RawEntry>& entries) {
  Handle listing;
  if (DWORD code = open_at(dir, L"", FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE, listing)) {
    return code;
  }
  // FILE_ID_BOTH_DIR_INFO holds 64-bit fields.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  for (;;) {
    if (!::GetFileInformationByHandleEx(listing.raw(), FileIdBothDirectoryInfo, buffer.data(),
                                        bytes)) {
      const DWORD code = ::GetLastError();
      return code == ERROR_NO_MORE_FILES ? 0 : code;
    }
    const auto* base = reinterpret_cast<const std::uint8_t*>(buffer.data());
    for (std::size_t offset = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(base + offset);
      std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        RawEntry entry;
        entry.name = std::move(name);
        entry.attributes = info->FileAttributes;
        // For a reparse point the extended-attribute size holds its tag.
        if ((info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          entry.reparse_tag = info->EaSize;
        }
        entry.length = static_cast<std::uint64_t>(info->EndOfFile.QuadPart);
        entries.push_back(std::move(entry));
      }
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }
}

// One name inside a folder: not empty, no separator, not "." or "..".
std::optional<std::wstring> component(const std::string& name) {
  auto wide = windows::to_wide(name);
  if (!wide || wide->empty() || *wide == L"." || *wide == L"..") return std::nullopt;
  if (wide->find_first_of(L"\\/:*?\"<>|") != std::wstring::npos) return std::nullopt;
  return wide;
}

// The listing's own view of one entry: Wine shows a host link to a folder as
// a reparse point only there, not on a handle opened on it.
std::optional<RawEntry> find_entry(HANDLE dir, const std::wstring& name) {
  std::vector<RawEntry> entries;
  if (read_entries(dir, entries) != 0) return std::nullopt;
  for (RawEntry& entry : entries) {
    if (::CompareStringOrdinal(entry.name.c_str(), static_cast<int>(entry.name.size()),
                               name.c_str(), static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
      return std::move(entry);
    }
  }
  return std::nullopt;
}

constexpr ACCESS_MASK kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// Removes the link entry of dir as the link. Returns the Win32 error code.
DWORD remove_link_at(HANDLE dir, const RawEntry& entry) {
  Handle link;
  if (DWORD code = open_at(dir, entry.name, kRemoveAccess, FILE_OPEN_REPARSE_POINT, link)) {
    return code;
  }
  // Wine opens a host link's target even so: deleting through that handle
  // would act on the folder it points to, so it is left alone.
  if (!handle_is_link(link.raw())) return windows::kErrorStoppedOnSymlink;
  return delete_by_handle(link.raw());
}

void remove_contents(HANDLE dir, FirstError& error, std::uint64_t& freed);

// Opens the real folder `name` of dir for its removal; refuses a link.
DWORD open_folder_to_remove(HANDLE dir, const std::wstring& name, Handle& folder) {
  if (DWORD code = open_at(dir, name, kRemoveAccess | FILE_LIST_DIRECTORY,
                           FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, folder)) {
    return code;
  }
  if (handle_is_link(folder.raw()) || !is_entry_itself(dir, folder.raw(), name)) {
    return windows::kErrorStoppedOnSymlink;
  }
  return 0;
}

// Empties the real folder open as folder, then deletes it.
void remove_folder(HANDLE folder, FirstError& error, std::uint64_t& freed) {
  remove_contents(folder, error, freed);
  if (DWORD code = delete_by_handle(folder)) error.note(code);
}

// Empties the folder open as dir, never following a link. Adds the lengths
// of the files it deletes to freed.
void remove_contents(HANDLE dir, FirstError& error, std::uint64_t& freed) {
  std::vector<RawEntry> entries;
  if (DWORD code = read_entries(dir, entries)) {
    error.note(code);
    return;
  }
  for (const RawEntry& entry : entries) {
    if (windows::is_link(entry.attributes, entry.reparse_tag)) {
      if (DWORD code = remove_link_at(dir, entry)) {
        if (code != ERROR_FILE_NOT_FOUND) error.note(code);
      }
    } else if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      Handle folder;
      if (DWORD code = open_folder_to_remove(dir, entry.name, folder)) {
        if (code != ERROR_FILE_NOT_FOUND) error.note(code);
        continue;
      }
      remove_folder(folder.raw(), error, freed);
    } else {
      Handle file;
      if (DWORD code = open_at(dir, entry.name, kRemoveAccess,
                               FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, file)) {
        if (code != ERROR_FILE_NOT_FOUND) error.note(code);
        continue;
      }
      if (!is_entry_itself(dir, file.raw(), entry.name)) {
        // A host link that Wine opened through: it stays, and so does what
        // it points to.
        error.note(windows::kErrorStoppedOnSymlink);
        continue;
      }
      FILE_STANDARD_INFO standard{};
      const std::uint64_t length =
          ::GetFileInformationByHandleEx(file.raw(), FileStandardInfo, &standard, sizeof standard)
              ? static_cast<std::uint64_t>(standard.EndOfFile.QuadPart)
              : entry.length;
      if (DWORD code = delete_by_handle(file.raw())) {
        error.note(code);
      } else {
        freed += length;
      }
    }
  }
}

// Whether the link entry of dir leads to a folder (followed).
bool link_leads_to_folder(HANDLE dir, const std::wstring& name) {
  Handle target;
  return open_at(dir, name, FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE, target) == 0;
}

Err error_of(DWORD code) {
  return Err{os_error_text(static_cast<int>(code))};
}

}  // namespace

namespace windows {

namespace {

// The final path of an open entry, as the system resolves it.
std::optional<std::wstring> final_path(HANDLE entry) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(entry, path.data(), static_cast<DWORD>(path.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    if (n == 0) return std::nullopt;
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

bool same_text(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool is_entry_itself(HANDLE parent, HANDLE entry, std::wstring_view name) {
  const auto folder = final_path(parent);
  const auto opened = final_path(entry);
  // Wine cannot tell the final path of a very long path; there the
  // handle's own answer (not a reparse point) has to do.
  if (!folder || !opened) return true;
  std::wstring expected = *folder;
  if (expected.empty() || expected.back() != L'\\') expected += L'\\';
  expected += name;
  return same_text(*opened, expected);
}

bool is_entry_itself(const std::filesystem::path& path, HANDLE entry) {
  const std::filesystem::path full(system_path(path));
  const Handle parent(::CreateFileW(system_path(full.parent_path()).c_str(), FILE_READ_ATTRIBUTES,
                                    kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr));
  return parent && is_entry_itself(parent.raw(), entry, full.filename().wstring());
}

DWORD remove_entry(const std::filesystem::path& path) {
  const Handle entry(::CreateFileW(
      system_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry) return ::GetLastError();
  if (!handle_is_link(entry.raw()) && !is_entry_itself(path, entry.raw())) {
    return kErrorStoppedOnSymlink;
  }
  return delete_by_handle(entry.raw());
}

bool handle_is_link(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)) return true;
  return is_link(info.FileAttributes, info.ReparseTag);
}

DWORD delete_by_handle(HANDLE file) {
  FILE_DISPOSITION_INFO_EX extended{};
  extended.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                   FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
  if (::SetFileInformationByHandle(file, kFileDispositionInfoEx, &extended, sizeof extended)) {
    return 0;
  }
  // Older systems (and Wine) know only the plain form.
  FILE_DISPOSITION_INFO plain{};
  plain.DeleteFile = TRUE;
  if (::SetFileInformationByHandle(file, FileDispositionInfo, &plain, sizeof plain)) return 0;
  DWORD code = ::GetLastError();
  FILE_BASIC_INFO basic{};
  if (code == ERROR_ACCESS_DENIED &&
      ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) &&
        ::SetFileInformationByHandle(file, FileDispositionInfo, &plain, sizeof plain)) {
      return 0;
    }
    code = ::GetLastError();
  }
  return code;
}

}  // namespace windows

Result<Handle> open_dir(const std::filesystem::path& path) {
  Handle folder(::CreateFileW(windows::system_path(path).c_str(),
                              FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, kShareAll,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return Err{last_os_error_text()};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.raw(), &info)) return Err{last_os_error_text()};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return error_of(ERROR_DIRECTORY);
  return folder;
}

Result<Handle> open_subdir(const Handle& dir, const std::string& name) {
  const auto wide = component(name);
  if (!wide) return error_of(ERROR_INVALID_NAME);
  Handle folder;
  if (DWORD code =
          open_at(dir.raw(), *wide, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                  FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, folder)) {
    return error_of(code);
  }
  if (handle_is_link(folder.raw()) || !is_entry_itself(dir.raw(), folder.raw(), *wide)) {
    return error_of(windows::kErrorStoppedOnSymlink);
  }
  return folder;
}

Result<DirListing> list_dir_at(const Handle& dir) {
  std::vector<RawEntry> entries;
  if (DWORD code = read_entries(dir.raw(), entries)) return error_of(code);
  DirListing listing;
  for (const RawEntry& entry : entries) {
    auto name = windows::to_utf8(entry.name);
    if (!name) {
      ++listing.unreadable;  // a name that is not valid UTF-16
      continue;
    }
    DirEntry item;
    item.name = *name;
    item.path = std::filesystem::path(entry.name);
    item.type = windows::entry_type(entry.attributes, entry.reparse_tag);
    item.length = item.type == EntryType::Symlink ? 0 : entry.length;
    listing.entries.push_back(std::move(item));
  }
  return listing;
}

Result<DirListing> list_dir(const std::filesystem::path& path) {
  auto dir = open_dir(path);
  if (!dir) return Err{dir.error()};
  auto listing = list_dir_at(*dir);
  if (!listing) return listing;
  for (DirEntry& entry : listing->entries) entry.path = path / entry.path;
  return listing;
}

RemovedTree remove_tree_at(const Handle& dir, const std::string& name) {
  RemovedTree result;
  const auto wide = component(name);
  if (!wide) return result;
  const auto entry = find_entry(dir.raw(), *wide);
  if (!entry) return result;
  if (windows::is_link(entry->attributes, entry->reparse_tag)) {
    // Only a link to a folder goes, as the link; what it points to stays.
    if (!link_leads_to_folder(dir.raw(), entry->name)) return result;
    result.found = true;
    result.removed = remove_link_at(dir.raw(), *entry) == 0;
    return result;
  }
  if ((entry->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return result;
  result.found = true;
  Handle folder;
  if (open_folder_to_remove(dir.raw(), entry->name, folder) != 0) return result;
  FirstError error;
  remove_folder(folder.raw(), error, result.freed);
  folder = Handle();  // the folder goes when its handle closes
  result.removed = !error.code && find_entry(dir.raw(), entry->name) == std::nullopt;
  return result;
}

Result<void> remove_dir_all(const std::filesystem::path& path) {
  const std::wstring wide = windows::system_path(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Err{last_os_error_text()};
  if (windows::is_link(attributes, 0)) {
    // A link to a folder is removed as the link; the folder it points to
    // stays. A link to anything else is not a folder.
    if (!os::is_directory(path)) return error_of(ERROR_DIRECTORY);
    // Wine opens the folder a host link points to: refused, never deleted.
    if (DWORD code = windows::remove_entry(path)) return error_of(code);
    return {};
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return error_of(ERROR_DIRECTORY);
  Handle folder(::CreateFileW(wide.c_str(), kRemoveAccess | FILE_LIST_DIRECTORY, kShareAll, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) return Err{last_os_error_text()};
  if (handle_is_link(folder.raw()) || !is_entry_itself(path, folder.raw())) {
    return error_of(windows::kErrorStoppedOnSymlink);
  }
  FirstError error;
  std::uint64_t freed = 0;
  remove_folder(folder.raw(), error, freed);
  folder = Handle();
  if (error.code) return error_of(*error.code);
  // The folder goes when its handle closes; a handle another process holds
  // without sharing deletion keeps it.
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return error_of(ERROR_DIR_NOT_EMPTY);
  }
  return {};
}

}  // namespace orvo::platform::os
