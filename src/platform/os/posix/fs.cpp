#include "platform/os/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/error.hpp"
#include "platform/os/system.hpp"

namespace orvo::platform::os {
namespace {

EntryType type_of(mode_t mode) {
  if (S_ISLNK(mode)) return EntryType::Symlink;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISREG(mode)) return EntryType::File;
  return EntryType::Other;
}

Metadata metadata_of(const struct stat& info) {
  Metadata meta;
  meta.type = type_of(info.st_mode);
  meta.length = static_cast<std::uint64_t>(info.st_size);
  meta.executable = S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
  meta.volume = static_cast<std::uint64_t>(info.st_dev);
  return meta;
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Keeps the first failure of a walk that goes on past failures.
struct FirstError {
  std::optional<int> code;
  void note(int errno_value) {
    if (!code) code = errno_value;
  }
};

// Empties the folder open as dir_fd (which this call owns), never following
// a link: sub-folders are opened with O_NOFOLLOW relative to their parent, so
// an entry swapped for a link between the check and the open is refused.
// Adds the lengths of the files it unlinks to freed.
void remove_contents(int dir_fd, FirstError& error, std::uint64_t& freed) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    error.note(errno);
    ::close(dir_fd);
    return;
  }
  const int fd = ::dirfd(dir);
  struct Name {
    std::string text;
    unsigned char type;
  };
  std::vector<Name> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) error.note(errno);
      break;
    }
    if (!is_dot_or_dotdot(entry->d_name)) names.push_back({entry->d_name, entry->d_type});
  }
  // Removing while reading may make readdir skip entries; the names are
  // collected first.
  for (const Name& name : names) {
    const char* text = name.text.c_str();
    bool is_dir = name.type == DT_DIR;
    std::uint64_t length = 0;
    // A folder needs no stat: it is opened (without following) and emptied.
    // Everything else is measured as it is unlinked.
    if (name.type != DT_DIR) {
      struct stat info {};
      if (::fstatat(fd, text, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) error.note(errno);
        continue;
      }
      is_dir = S_ISDIR(info.st_mode);
      if (!S_ISLNK(info.st_mode)) length = static_cast<std::uint64_t>(info.st_size);
    }
    if (is_dir) {
      const int child = ::openat(fd, text, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        error.note(errno);
      } else {
        remove_contents(child, error, freed);
      }
      if (::unlinkat(fd, text, AT_REMOVEDIR) != 0 && errno != ENOENT) error.note(errno);
    } else if (::unlinkat(fd, text, 0) == 0) {
      freed += length;
    } else if (errno != ENOENT) {
      error.note(errno);
    }
  }
  ::closedir(dir);
}

Result<void> from_errno() {
  return Err{last_os_error_text()};
}

std::string hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  return path.native();
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

Result<Metadata> metadata(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Err{last_os_error_text()};
  return metadata_of(info);
}

Result<Metadata> link_metadata(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Err{last_os_error_text()};
  return metadata_of(info);
}

bool exists_no_follow(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<DirListing> list_dir(const std::filesystem::path& path) {
  auto dir = open_dir(path);
  if (!dir) return Err{dir.error()};
  auto listing = list_dir_at(*dir);
  if (!listing) return listing;
  for (DirEntry& entry : listing->entries) entry.path = path / entry.name;
  return listing;
}

Result<void> remove_dir_all(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return from_errno();
  if (S_ISLNK(info.st_mode)) {
    // A link to a folder is removed as the link; the folder it points to
    // stays. A link to anything else is not a folder.
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
      return Err{os_error_text(ENOTDIR)};
    }
    if (::unlink(path.c_str()) != 0) return from_errno();
    return {};
  }
  if (!S_ISDIR(info.st_mode)) return Err{os_error_text(ENOTDIR)};

  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return from_errno();
  FirstError error;
  std::uint64_t freed = 0;
  remove_contents(fd, error, freed);
  if (::rmdir(path.c_str()) != 0) error.note(errno);
  if (error.code) return Err{os_error_text(*error.code)};
  return {};
}

Result<Handle> open_dir(const std::filesystem::path& path) {
  Handle fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Err{last_os_error_text()};
  return fd;
}

Result<Handle> open_subdir(const Handle& dir, const std::string& name) {
  Handle fd(::openat(dir.raw(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Err{last_os_error_text()};
  return fd;
}

Result<DirListing> list_dir_at(const Handle& dir_handle) {
  const int dir_fd = dir_handle.raw();
  // A listing of its own, so the caller's descriptor keeps its position.
  const int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return Err{last_os_error_text()};
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int code = errno;
    ::close(copy);
    return Err{os_error_text(code)};
  }
  DirListing listing;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) ++listing.unreadable;
      break;
    }
    if (is_dot_or_dotdot(entry->d_name)) continue;
    struct stat info {};
    if (::fstatat(copy, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      ++listing.unreadable;
      continue;
    }
    DirEntry item;
    item.name = entry->d_name;
    item.path = item.name;
    item.type = type_of(info.st_mode);
    item.length = static_cast<std::uint64_t>(info.st_size);
    listing.entries.push_back(std::move(item));
  }
  ::closedir(dir);
  return listing;
}

RemovedTree remove_tree_at(const Handle& dir, const std::string& name) {
  const int dir_fd = dir.raw();
  RemovedTree result;
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return result;
  if (S_ISLNK(info.st_mode)) {
    // Only a link to a folder goes, as the link; what it points to stays.
    struct stat target {};
    if (::fstatat(dir_fd, name.c_str(), &target, 0) != 0 || !S_ISDIR(target.st_mode)) {
      return result;
    }
    result.found = true;
    result.removed = ::unlinkat(dir_fd, name.c_str(), 0) == 0;
    return result;
  }
  if (!S_ISDIR(info.st_mode)) return result;
  result.found = true;
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return result;
  FirstError error;
  remove_contents(fd, error, result.freed);
  result.removed = ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0;
  return result;
}

Result<void> create_dir_all(const std::filesystem::path& path) {
  if (path.empty() || os::is_directory(path)) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  if (errno == ENOENT && path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = create_dir_all(path.parent_path()); !parent) return parent;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
  }
  // Another thread or process may have made it meanwhile.
  const int code = errno;
  if (os::is_directory(path)) return {};
  return Err{os_error_text(code)};
}

Result<void> create_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return from_errno();
  return {};
}

Result<std::filesystem::path> create_temp_dir(const std::filesystem::path& base,
                                              std::string_view prefix) {
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr) return Err{last_os_error_text()};
  return std::filesystem::path(pattern);
}

Result<void> check_writable_dir(const std::filesystem::path& path) {
  if (::access(path.c_str(), W_OK | X_OK) != 0) return from_errno();
  return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return from_errno();
  return {};
}

namespace {

// Reads to the end; Err once more than max_bytes came.
Result<std::string> read_to_end(int fd, std::size_t max_bytes) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err{last_os_error_text()};
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
      return Err{"the file is too large: more than " + std::to_string(max_bytes) + " bytes"};
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  Handle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return Err{last_os_error_text()};
  return read_to_end(file.raw(), SIZE_MAX);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  Handle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return Err{last_os_error_text()};
  struct stat info {};
  if (::fstat(file.raw(), &info) != 0) return Err{last_os_error_text()};
  if (!S_ISREG(info.st_mode)) return Err{"not a regular file: " + path.string()};
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return Err{"the file is too large: " + std::to_string(info.st_size) + " bytes, at most " +
               std::to_string(max_bytes) + " bytes are read"};
  }
  // The file may grow while it is read.
  return read_to_end(file.raw(), max_bytes);
}

Result<std::string> read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
  Handle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return Err{last_os_error_text()};
  const off_t end = ::lseek(file.raw(), 0, SEEK_END);
  if (end < 0) return Err{last_os_error_text()};
  const auto size = static_cast<std::uintmax_t>(end);
  const off_t start = size > max_bytes ? static_cast<off_t>(size - max_bytes) : 0;
  if (::lseek(file.raw(), start, SEEK_SET) < 0) return Err{last_os_error_text()};
  std::string bytes(max_bytes, '\0');
  std::size_t filled = 0;
  while (filled < max_bytes) {
    const ssize_t got = ::read(file.raw(), bytes.data() + filled, max_bytes - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err{last_os_error_text()};
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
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
    temp = folder / ("." + path.filename().string() + ".tmp-" + hex(salt, sizeof salt));
    file = Handle(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file && errno != EEXIST) return from_errno();
  }
  if (!file) return Err{os_error_text(EEXIST)};

  auto fail = [&](int code) -> Result<void> {
    file = Handle();
    ::unlink(temp.c_str());
    return Err{os_error_text(code)};
  };
  if (auto written = write_all(file, bytes); !written) {
    file = Handle();
    ::unlink(temp.c_str());
    return written;
  }
  // The data must be on disk before the rename makes it the file, or a crash
  // could leave an empty file under the final name.
  if (::fsync(file.raw()) != 0) return fail(errno);
  if (::close(file.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

Result<Handle> open_append(const std::filesystem::path& path) {
  Handle file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!file) return Err{last_os_error_text()};
  return file;
}

Result<Handle> open_read(const std::filesystem::path& path) {
  Handle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return Err{last_os_error_text()};
  return file;
}

Result<Handle> create_private_file(const std::filesystem::path& path) {
  Handle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file) return Err{last_os_error_text()};
  return file;
}

Result<Handle> open_for_flush(const std::filesystem::path& path) {
  Handle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return Err{last_os_error_text()};
  return file;
}

Result<std::size_t> read_some(const Handle& file, char* buffer, std::size_t max) {
  for (;;) {
    const ssize_t got = ::read(file.raw(), buffer, max);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return Err{last_os_error_text()};
  }
}

Result<void> flush(const Handle& file) {
  if (::fsync(file.raw()) != 0) return from_errno();
  return {};
}

Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return from_errno();
  return {};
}

Result<void> exchange(const std::filesystem::path& first, const std::filesystem::path& second) {
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
    return from_errno();
  }
  return {};
}

}  // namespace orvo::platform::os
