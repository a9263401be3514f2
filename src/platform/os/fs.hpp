#pragma once
// Files and folders, with explicit rules about links.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace orvo::platform::os {

enum class EntryType { File, Directory, Symlink, Other };

struct Metadata {
  EntryType type = EntryType::Other;  // after following links
  std::uint64_t length = 0;
};

// stat(2): links are followed. Err is the os error text.
Result<Metadata> metadata(const std::filesystem::path& path);
bool is_directory(const std::filesystem::path& path);     // links followed
bool is_regular_file(const std::filesystem::path& path);  // links followed

struct DirEntry {
  std::string name;
  std::filesystem::path path;
  EntryType type = EntryType::Other;  // of the entry itself: a link is Symlink
  std::uint64_t length = 0;           // lstat length
};

struct DirListing {
  std::vector<DirEntry> entries;  // entries that could be read, in listing order
  std::size_t unreadable = 0;     // entries that could not be read (skipped)
};

// Lists a folder without following the links inside it (the path itself may
// be a link to a folder). Err when the listing cannot start.
Result<DirListing> list_dir(const std::filesystem::path& path);

// Removes a folder and everything below it. Links are removed as links and
// never followed: a path that is itself a link to a folder removes only the
// link, the folder it points to stays. Fails with "Not a directory" when the
// path is neither a folder nor a link to one (a file, a link to a file, a
// dangling link). Goes on past entries it cannot remove and reports the first
// error at the end.
Result<void> remove_dir_all(const std::filesystem::path& path);

Result<void> create_dir_all(const std::filesystem::path& path);

Result<std::string> read_file(const std::filesystem::path& path);
// Reads a regular file of at most max_bytes (links followed). Anything else
// (a FIFO, a device, a folder) is refused without waiting on it: the file is
// opened without blocking and checked before the first read.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);
// The last max_bytes bytes of the file as it is now (all of a shorter one).
Result<std::string> read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);

// Writes the whole file through a temporary file in the same folder and a
// rename, so a crash never leaves a partial file.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Opens for appending (O_APPEND|O_CREAT, never truncating, close-on-exec).
// Returns the descriptor; the caller owns it.
Result<int> open_append(const std::filesystem::path& path);

// Writes every byte (one write(2) call when the kernel takes it all, which
// keeps an O_APPEND line whole); retries on EINTR.
Result<void> write_all(int fd, std::string_view bytes);

// rename(2), replacing an existing target.
Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Owns a file descriptor; closes it when released.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Walks that start at one folder and never follow a link below it: every
// folder on the way is opened relative to its parent with O_NOFOLLOW, so a
// folder swapped for a link at any moment is refused rather than followed.

// Opens a folder to start from (the path itself may be a link to a folder).
Result<Fd> open_dir(const std::filesystem::path& path);
// Opens the folder `name` inside dir_fd; a link or anything not a folder
// fails.
Result<Fd> open_subdir(int dir_fd, const std::string& name);
// The entries of the folder open as dir_fd (their `path` holds the name
// only). The descriptor stays open and is not moved.
Result<DirListing> list_dir_at(int dir_fd);

struct RemovedTree {
  std::uint64_t freed = 0;  // lengths of the files that went (links count 0)
  bool removed = false;     // the entry itself is gone
  bool found = false;       // the entry was a folder or a link to one
};
// Removes the entry `name` of the folder open as dir_fd: a real folder with
// everything below it, in one pass that adds up the lengths of the files it
// unlinks, so a removal that stops part-way counts exactly what went; a link
// to a folder as the link, freeing 0. Anything else (a file, a link to one,
// a dangling link) stays and frees 0.
RemovedTree remove_tree_at(int dir_fd, const std::string& name);

}  // namespace orvo::platform::os
