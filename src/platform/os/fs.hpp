#pragma once
// Files and folders, with explicit rules about links.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/handle.hpp"
#include "platform/result.hpp"

namespace orvo::platform::os {

// A path as text, the one way a path becomes a string here (arguments,
// environment values, log lines): its bytes as they are on POSIX, UTF-8 on
// Windows. A display passes it through utf8_lossy.
std::string path_text(const std::filesystem::path& path);
// The path a text names, path_text's inverse: its bytes as they are on
// POSIX, read as UTF-8 on Windows (never through the ANSI code page; a byte
// that is not UTF-8 becomes U+FFFD, which names no file there).
std::filesystem::path path_from_text(std::string_view text);

enum class EntryType { File, Directory, Symlink, Other };

struct Metadata {
  EntryType type = EntryType::Other;  // after following links (see link_metadata)
  std::uint64_t length = 0;
  bool executable = false;  // a file its owner may run
  // Which file system holds it: two entries on the same one have equal ids.
  std::uint64_t volume = 0;
};

// Links are followed. Err is the os error text.
Result<Metadata> metadata(const std::filesystem::path& path);
// Of the entry itself: a link is Symlink, never followed.
Result<Metadata> link_metadata(const std::filesystem::path& path);
// Whether anything (a dangling link too) has this name.
bool exists_no_follow(const std::filesystem::path& path);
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
// Makes one folder, which only its owner may write to; fails when the name is
// taken.
Result<void> create_dir(const std::filesystem::path& path);
// Makes a new, empty folder with a name of its own below base, starting
// with prefix. Err is the os error text.
Result<std::filesystem::path> create_temp_dir(const std::filesystem::path& base,
                                              std::string_view prefix);
// Ok when this process may add and remove entries of the folder; else the
// os error text.
Result<void> check_writable_dir(const std::filesystem::path& path);

// Removes a file or a link (never what it points to). A name that does not
// exist is no error.
Result<void> remove_file(const std::filesystem::path& path);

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

// Opens for appending: created when missing, never truncated, not inherited
// by children unless handed to them. Every write lands at the end, even
// while another process appends too.
Result<Handle> open_append(const std::filesystem::path& path);
// Opens an existing file for reading (links followed).
Result<Handle> open_read(const std::filesystem::path& path);
// Creates the file, or empties an existing one, for writing; a new file is
// readable and writable by its owner only.
Result<Handle> create_private_file(const std::filesystem::path& path);
// Opens a file or folder to flush it; a link is refused, never followed.
Result<Handle> open_for_flush(const std::filesystem::path& path);

// Writes every byte (in one system call when the system takes it all,
// which keeps an appended line whole).
Result<void> write_all(const Handle& file, std::string_view bytes);
// Reads up to max bytes; 0 at the end of the file.
Result<std::size_t> read_some(const Handle& file, char* buffer, std::size_t max);
// Waits until what was written to the file or folder is on the disk.
Result<void> flush(const Handle& file);

// Renames, replacing an existing target.
Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Swaps two entries (folders, say) in one step, so that neither name is
// ever missing. A system that cannot do it answers an error.
Result<void> exchange(const std::filesystem::path& first, const std::filesystem::path& second);

// Walks that start at one folder and never follow a link below it: every
// folder on the way is opened relative to its parent, refusing a link, so a
// folder swapped for a link at any moment is refused rather than followed.

// Opens a folder to start from (the path itself may be a link to a folder).
Result<Handle> open_dir(const std::filesystem::path& path);
// Opens the folder `name` inside dir; a link or anything not a folder
// fails.
Result<Handle> open_subdir(const Handle& dir, const std::string& name);
// The entries of the open folder (their `path` holds the name only). The
// handle stays open and its position is not moved.
Result<DirListing> list_dir_at(const Handle& dir);

struct RemovedTree {
  std::uint64_t freed = 0;  // lengths of the files that went (links count 0)
  bool removed = false;     // the entry itself is gone
  bool found = false;       // the entry was a folder or a link to one
};
// Removes the entry `name` of the open folder dir: a real folder with
// everything below it, in one pass that adds up the lengths of the files it
// unlinks, so a removal that stops part-way counts exactly what went; a link
// to a folder as the link, freeing 0. Anything else (a file, a link to one,
// a dangling link) stays and frees 0.
RemovedTree remove_tree_at(const Handle& dir, const std::string& name);

}  // namespace orvo::platform::os
