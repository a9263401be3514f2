// The Windows form of platform/os/fs.hpp, apart from the walks below an open
// folder (fs_walk.cpp). Paths are wide; a long one goes through its verbatim
// form. Every handle is opened without inheritance and shared for reading,
// writing and deleting, so that a file may be renamed (a log rotated) while
// it is open, as on POSIX.

#include "platform/os/fs.hpp"

#include <windows.h>
// windows.h first: these build on its types.
#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/error.hpp"
#include "platform/os/system.hpp"
#include "platform/os/windows/file_path.hpp"

namespace orvo::platform::os {
namespace windows {

std::wstring system_path(const std::filesystem::path& path) {
  const std::wstring text = path.wstring();
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
  // A folder's path must leave room for an 8.3 name below it (MAX_PATH - 12).
  constexpr std::size_t kShortLimit = MAX_PATH - 12;
  if (text.size() < kShortLimit && path.is_absolute()) return text;
  std::wstring full(text.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return text;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.size() < kShortLimit) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool is_link(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // Name surrogates (bit 29) stand for another name; other reparse points
  // (deduplicated or cloud files, say) are the file itself.
  return reparse_tag == 0 || (reparse_tag & 0x20000000u) != 0;
}

EntryType entry_type(DWORD attributes, DWORD reparse_tag) {
  if (is_link(attributes, reparse_tag)) return EntryType::Symlink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryType::Other;
  return EntryType::File;
}

std::string status_text(long status) {
  return os_error_text(static_cast<int>(::RtlNtStatusToDosError(status)));
}

}  // namespace windows

namespace {

using windows::kShareAll;
using windows::system_path;

Err last_error() {
  return Err{last_os_error_text()};
}

Err error_of(DWORD code) {
  return Err{os_error_text(static_cast<int>(code))};
}

bool is_missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

Handle open_path(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD flags,
                 SECURITY_ATTRIBUTES* security = nullptr) {
  return Handle(::CreateFileW(system_path(path).c_str(), access, kShareAll, security, disposition,
                              flags, nullptr));
}

// The reparse tag of an open entry; 0 when it is no reparse point.
DWORD reparse_tag_of(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)) return 0;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.ReparseTag : 0;
}

Result<Metadata> metadata_of(HANDLE file) {
  Metadata meta;
  if (::GetFileType(file) != FILE_TYPE_DISK) return meta;  // a pipe, a console, a device
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return last_error();
  meta.type = windows::entry_type(info.dwFileAttributes, reparse_tag_of(file));
  meta.length = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Windows has no execute bit: any regular file may be run.
  meta.executable = meta.type == EntryType::File;
  meta.volume = info.dwVolumeSerialNumber;
  return meta;
}

// The entry's own attributes: not followed through a link (Wine's host links
// to folders show as reparse points only here).
bool own_attributes(const std::filesystem::path& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return ::GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

// Whether the entry at path is a link, from its own attributes and tag.
bool path_is_link(const std::filesystem::path& path, HANDLE opened_without_following) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const DWORD tag = reparse_tag_of(opened_without_following);
  if (tag != 0 && windows::is_link(FILE_ATTRIBUTE_REPARSE_POINT, tag)) return true;
  return own_attributes(path, data) && windows::is_link(data.dwFileAttributes, tag);
}

// Gives the open entry the name `to`, replacing an existing entry even while
// that one is open (with deletion shared), as rename(2) does: the
// handle-based rename with POSIX semantics. Returns the Win32 error code.
DWORD rename_open_file(HANDLE file, const std::filesystem::path& to) {
  // The call hands the name to the kernel as it is: the NT form of the full
  // path (\??\C:\... or \??\UNC\...).
  std::wstring target = system_path(to);
  if (target.starts_with(L"\\\\?\\")) {
    target.replace(0, 4, L"\\??\\");
  } else if (target.starts_with(L"\\\\")) {
    target = L"\\??\\UNC\\" + target.substr(2);
  } else {
    target = L"\\??\\" + target;
  }
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<std::uint64_t> buffer((sizeof(FILE_RENAME_INFO) + name_bytes) / 8 + 1);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, target.data(), name_bytes);
  if (::SetFileInformationByHandle(file, windows::kFileRenameInfoEx, info,
                                   static_cast<DWORD>(buffer.size() * 8))) {
    return 0;
  }
  return ::GetLastError();
}

// Renames, replacing the target: by handle where the system has POSIX
// semantics, else with MoveFileExW (whose replacement fails while the target
// is open).
Result<void> rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  Handle own(::CreateFileW(system_path(from).c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr));
  if (!own) return last_error();
  if (rename_open_file(own.raw(), to) == 0) return {};
  own = Handle();
  if (!::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error();
  }
  return {};
}

std::wstring hex(const std::uint8_t* data, std::size_t size) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

// Reads to the end; Err once more than max_bytes came.
Result<std::string> read_to_end(const Handle& file, std::size_t max_bytes) {
  std::string bytes;
  std::vector<char> buffer(65536);
  for (;;) {
    auto got = read_some(file, buffer.data(), buffer.size());
    if (!got) return Err{got.error()};
    if (*got == 0) break;
    if (bytes.size() + *got > max_bytes) {
      return Err{"the file is too large: more than " + std::to_string(max_bytes) + " bytes"};
    }
    bytes.append(buffer.data(), *got);
  }
  return bytes;
}

// An access list that lets only the calling user in, not inheriting from
// the folder above it.
class OwnerOnly {
 public:
  bool build() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    const Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.raw(), TokenUser, nullptr, 0, &size);
    if (size == 0) return false;
    user_.resize(size);
    if (!::GetTokenInformation(token.raw(), TokenUser, user_.data(), size, &size)) return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return false;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return true;
  }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<std::uint8_t> user_;
  std::vector<std::uint8_t> acl_;  // DWORD-aligned by the allocator
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  const std::wstring text = path.wstring();
  if (text.empty()) return {};
  // Without WC_ERR_INVALID_CHARS a lone surrogate becomes U+FFFD.
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::filesystem::path path_from_text(std::string_view text) {
  if (text.empty()) return {};
  // Without MB_ERR_INVALID_CHARS a byte that is not UTF-8 becomes U+FFFD.
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return std::filesystem::path(wide);
}

Result<Metadata> metadata(const std::filesystem::path& path) {
  const Handle file =
      open_path(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!file) return last_error();
  return metadata_of(file.raw());
}

Result<Metadata> link_metadata(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!own_attributes(path, data)) return last_error();
  const Handle file = open_path(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  Metadata meta;
  if (file) {
    auto own = metadata_of(file.raw());
    if (own) meta = *own;
  }
  const DWORD tag = file ? reparse_tag_of(file.raw()) : 0;
  if (windows::is_link(data.dwFileAttributes, tag)) {
    meta.type = EntryType::Symlink;
    meta.length = 0;
    meta.executable = false;
  } else if (!file) {
    meta.type = windows::entry_type(data.dwFileAttributes, tag);
    meta.length = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    meta.executable = meta.type == EntryType::File;
  }
  return meta;
}

bool exists_no_follow(const std::filesystem::path& path) {
  return ::GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::filesystem::path& path) {
  auto meta = metadata(path);
  return meta && meta->type == EntryType::Directory;
}

bool is_regular_file(const std::filesystem::path& path) {
  auto meta = metadata(path);
  return meta && meta->type == EntryType::File;
}

Result<void> create_dir_all(const std::filesystem::path& path) {
  if (path.empty() || os::is_directory(path)) return {};
  if (::CreateDirectoryW(system_path(path).c_str(), nullptr)) return {};
  DWORD code = ::GetLastError();
  if (code == ERROR_PATH_NOT_FOUND && path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = create_dir_all(path.parent_path()); !parent) return parent;
    if (::CreateDirectoryW(system_path(path).c_str(), nullptr)) return {};
    code = ::GetLastError();
  }
  // Another thread or process may have made it meanwhile.
  if (os::is_directory(path)) return {};
  return error_of(code);
}

Result<void> create_dir(const std::filesystem::path& path) {
  // The new folder takes the access list its parent passes on: below the
  // user's own profile folders that is the user's alone.
  if (!::CreateDirectoryW(system_path(path).c_str(), nullptr)) return last_error();
  return {};
}

Result<std::filesystem::path> create_temp_dir(const std::filesystem::path& base,
                                              std::string_view prefix) {
  const auto wide_prefix = std::filesystem::path(std::u8string(prefix.begin(), prefix.end()));
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint8_t salt[6];
    if (auto filled = random_bytes(salt, sizeof salt); !filled) return Err{filled.error()};
    const std::filesystem::path candidate = base / (wide_prefix.wstring() + hex(salt, sizeof salt));
    if (::CreateDirectoryW(system_path(candidate).c_str(), nullptr)) return candidate;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
  }
  return error_of(ERROR_ALREADY_EXISTS);
}

Result<void> check_writable_dir(const std::filesystem::path& path) {
  // The rights to add files and folders, checked by the system itself (the
  // right to remove an entry belongs to the entry).
  const Handle folder = open_path(path, FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS);
  if (!folder) return last_error();
  auto meta = metadata_of(folder.raw());
  if (!meta) return Err{meta.error()};
  if (meta->type != EntryType::Directory) return error_of(ERROR_DIRECTORY);
  return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(system_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (is_missing(::GetLastError())) return {};
    return last_error();
  }
  // A link to a folder is a folder entry itself; a real folder is refused.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !windows::is_link(attributes, 0)) {
    return error_of(windows::kErrorDirectoryNotSupported);
  }
  const DWORD code = windows::remove_entry(path);
  if (code != 0 && !is_missing(code)) return error_of(code);
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  const Handle file = open_path(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (!file) return last_error();
  return read_to_end(file, std::numeric_limits<std::size_t>::max());
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Opening the client end of a pipe never waits (a busy pipe fails), and a
  // folder opens with backup semantics, so either is refused below.
  const Handle file = open_path(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!file) return last_error();
  auto meta = metadata_of(file.raw());
  if (!meta) return Err{meta.error()};
  if (meta->type != EntryType::File) return Err{"not a regular file: " + path_text(path)};
  if (meta->length > max_bytes) {
    return Err{"the file is too large: " + std::to_string(meta->length) + " bytes, at most " +
               std::to_string(max_bytes) + " bytes are read"};
  }
  // The file may grow while it is read.
  return read_to_end(file, max_bytes);
}

Result<std::string> read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
  const Handle file = open_path(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (!file) return last_error();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.raw(), &size)) return last_error();
  const auto length = static_cast<std::uint64_t>(size.QuadPart);
  LARGE_INTEGER start{};
  start.QuadPart = static_cast<LONGLONG>(length > max_bytes ? length - max_bytes : 0);
  if (!::SetFilePointerEx(file.raw(), start, nullptr, FILE_BEGIN)) return last_error();
  std::string bytes(max_bytes, '\0');
  std::size_t filled = 0;
  while (filled < max_bytes) {
    auto got = read_some(file, bytes.data() + filled, max_bytes - filled);
    if (!got) return Err{got.error()};
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  return bytes;
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.parent_path();
  std::filesystem::path temp;
  Handle file;
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    std::uint8_t salt[8];
    if (auto filled = random_bytes(salt, sizeof salt); !filled) return filled;
    temp = folder / (L"." + path.filename().wstring() + L".tmp-" + hex(salt, sizeof salt));
    file = open_path(temp, GENERIC_WRITE | DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (!file && ::GetLastError() != ERROR_FILE_EXISTS) return last_error();
  }
  if (!file) return error_of(ERROR_FILE_EXISTS);

  auto fail = [&](DWORD code) -> Result<void> {
    file = Handle();
    ::DeleteFileW(system_path(temp).c_str());
    return error_of(code);
  };
  if (auto written = write_all(file, bytes); !written) {
    file = Handle();
    ::DeleteFileW(system_path(temp).c_str());
    return written;
  }
  // The data must be on disk before the rename makes it the file, or a crash
  // could leave an empty file under the final name.
  if (!::FlushFileBuffers(file.raw())) return fail(::GetLastError());
  if (rename_open_file(file.raw(), path) == 0) return {};
  file = Handle();
  if (!::MoveFileExW(system_path(temp).c_str(), system_path(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(::GetLastError());
  }
  return {};
}

Result<Handle> open_append(const std::filesystem::path& path) {
  // Append data without write data: every write goes to the end of the file.
  Handle file = open_path(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!file) return last_error();
  return file;
}

Result<Handle> open_read(const std::filesystem::path& path) {
  Handle file = open_path(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (!file) return last_error();
  return file;
}

Result<Handle> create_private_file(const std::filesystem::path& path) {
  OwnerOnly security;
  if (!security.build()) return last_error();
  Handle file =
      open_path(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, security.attributes());
  if (!file) return last_error();
  return file;
}

Result<Handle> open_for_flush(const std::filesystem::path& path) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  // Flushing a file takes write access; a folder or a read-only file is
  // opened for reading when writing is refused.
  Handle file = open_path(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, flags);
  if (!file && ::GetLastError() == ERROR_ACCESS_DENIED) {
    file = open_path(path, GENERIC_READ, OPEN_EXISTING, flags);
  }
  if (!file) return last_error();
  if (path_is_link(path, file.raw()) || !windows::is_entry_itself(path, file.raw())) {
    return error_of(windows::kErrorStoppedOnSymlink);
  }
  return file;
}

Result<void> write_all(const Handle& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.raw(), bytes.data(), chunk, &written, nullptr)) return last_error();
    if (written == 0) return Err{"write returned no progress"};
    bytes.remove_prefix(written);
  }
  return {};
}

Result<std::size_t> read_some(const Handle& file, char* buffer, std::size_t max) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(max, 1u << 30));
  DWORD got = 0;
  if (::ReadFile(file.raw(), buffer, chunk, &got, nullptr)) return static_cast<std::size_t>(got);
  const DWORD code = ::GetLastError();
  // The other end of a pipe closed: the end of the data.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
  return error_of(code);
}

Result<void> flush(const Handle& file) {
  if (::FlushFileBuffers(file.raw())) return {};
  const DWORD code = ::GetLastError();
  // A folder's entries are written through the file system's own journal;
  // there is nothing of its own to flush.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file.raw(), &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {};
  }
  return error_of(code);
}

Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return rename_over(from, to);
}

Result<void> exchange(const std::filesystem::path&, const std::filesystem::path&) {
  // Windows has no call that swaps two names in one step.
  return error_of(ERROR_NOT_SUPPORTED);
}

}  // namespace orvo::platform::os
