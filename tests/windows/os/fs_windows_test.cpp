// What files do on Windows beyond the shared rules: long paths, a log renamed
// while it is written, pipes, and links and junctions that are never followed.

#include <windows.h>
// windows.h first: winioctl.h builds on its types.
#include <winioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "platform/os/error.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/system.hpp"
#include "windows/support/test_folder.hpp"

namespace orvo::platform::os {
namespace {

namespace fs = std::filesystem;
using test::TestFolder;
using test::write_bytes;

std::string error_text(DWORD code) {
  return os_error_text(static_cast<int>(code));
}

TEST(LongPathsWindows, APathPastMaxPathIsWrittenReadListedAndRemoved) {
  TestFolder dir;
  fs::path deep = dir.path() / "long";
  const fs::path top = deep;
  while (deep.native().size() < 2 * MAX_PATH) deep /= std::wstring(40, L'd');
  ASSERT_TRUE(create_dir_all(deep).ok());
  ASSERT_TRUE(os::is_directory(deep));
  const fs::path file = deep / "settings.json";
  ASSERT_GT(file.native().size(), static_cast<std::size_t>(MAX_PATH));

  ASSERT_TRUE(write_file_atomic(file, "{\"a\":1}").ok());
  ASSERT_TRUE(write_file_atomic(file, "{\"a\":2}").ok()) << "replaced at that length too";
  EXPECT_EQ(read_file(file).value(), "{\"a\":2}");
  EXPECT_EQ(read_regular_file(file, 100).value(), "{\"a\":2}");
  EXPECT_EQ(metadata(file)->length, 7u);
  {
    auto log = open_append(deep / "desktop.log");
    ASSERT_TRUE(log.ok()) << log.error();
    ASSERT_TRUE(write_all(log.value(), "line\n").ok());
  }
  ASSERT_TRUE(rename_replace(deep / "desktop.log", deep / "desktop.log.1").ok());
  auto listing = list_dir(deep);
  ASSERT_TRUE(listing.ok()) << listing.error();
  std::map<std::string, std::uint64_t> lengths;
  for (const DirEntry& entry : listing->entries) lengths[entry.name] = entry.length;
  EXPECT_EQ(lengths,
            (std::map<std::string, std::uint64_t>{{"desktop.log.1", 5}, {"settings.json", 7}}));
  auto temp = create_temp_dir(deep, "t-");
  ASSERT_TRUE(temp.ok()) << temp.error();

  auto removed = remove_dir_all(top);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(exists_no_follow(top));
}

TEST(AppendWindows, TheLogIsRenamedWhileHandlesAppendToIt) {
  TestFolder dir;
  const fs::path log = dir.path() / "desktop.log";
  auto first = open_append(log);
  auto second = open_append(log);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  // Two writers both land at the end, never over each other.
  ASSERT_TRUE(write_all(first.value(), "one\n").ok());
  ASSERT_TRUE(write_all(second.value(), "two\n").ok());
  ASSERT_TRUE(write_all(first.value(), "three\n").ok());
  EXPECT_EQ(read_file(log).value(), "one\ntwo\nthree\n");

  // Rotation while the handles are open: the file moves with its writers.
  ASSERT_TRUE(rename_replace(log, dir.path() / "desktop.log.1").ok());
  ASSERT_TRUE(write_all(second.value(), "four\n").ok());
  EXPECT_EQ(read_file(dir.path() / "desktop.log.1").value(), "one\ntwo\nthree\nfour\n");
  auto fresh = open_append(log);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  ASSERT_TRUE(write_all(fresh.value(), "five\n").ok());
  EXPECT_EQ(read_file(log).value(), "five\n");
  // And the rotated file can be deleted while writers still hold it; the
  // name goes when the last of them closes, or at once where the file system
  // deletes with POSIX semantics.
  ASSERT_TRUE(remove_file(dir.path() / "desktop.log.1").ok());
  first = Result<Handle>(Handle());
  second = Result<Handle>(Handle());
  EXPECT_FALSE(exists_no_follow(dir.path() / "desktop.log.1"));
}

TEST(PipesWindows, ReadRegularFileRefusesAPipeAtOnce) {
  const std::wstring name =
      L"\\\\.\\pipe\\orvo-fs-test-" + std::to_wstring(::GetCurrentProcessId());
  const fs::path pipe_path(name);
  // No instance waits yet: the open fails at once, as a busy pipe.
  auto absent = read_regular_file(pipe_path, 1024);
  ASSERT_FALSE(absent.ok());

  HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // An instance waits, but never writes: a reader that did not check first
  // would wait for ever. The call runs on a thread of its own, so the wait
  // for it stays bounded whatever it does.
  auto refused = std::async(std::launch::async, [&] { return read_regular_file(pipe_path, 1024); });
  const bool answered = refused.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::CloseHandle(server);  // ends a read that waited, so the thread can end
  ASSERT_TRUE(answered) << "read_regular_file waited on the pipe";
  auto result = refused.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "not a regular file: " + path_text(pipe_path));
}

// Makes a link of the system's own; false when the system makes none (Wine
// 8 answers success to CreateSymbolicLinkW and makes nothing).
bool make_symbolic_link(const fs::path& link, const fs::path& target, bool folder) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) &&
         ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A junction (a mount point reparse point) at link to the folder target;
// false when the file system takes none.
bool make_junction(const fs::path& link, const fs::path& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target.native();
  // The mount point layout: tag, data length, reserved, then the offsets and
  // lengths of the substitute and print names, then both names.
  std::vector<std::uint8_t> buffer(16 + (substitute.size() + 2) * sizeof(wchar_t));
  auto put16 = [&](std::size_t at, std::size_t value) {
    buffer[at] = static_cast<std::uint8_t>(value);
    buffer[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  const std::size_t name_bytes = substitute.size() * sizeof(wchar_t);
  const std::uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, name_bytes);
  put16(12, name_bytes + sizeof(wchar_t));
  put16(14, 0);
  std::memcpy(buffer.data() + 16, substitute.data(), name_bytes);
  DWORD returned = 0;
  const BOOL set =
      ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  ::CloseHandle(folder);
  if (!set) ::RemoveDirectoryW(link.c_str());
  return set != FALSE;
}

// A folder outside the tree with a file in it, which no removal may touch.
struct Outside {
  fs::path folder;
  explicit Outside(const fs::path& base) : folder(base / "outside") {
    fs::create_directory(folder);
    write_bytes(folder / "keep", "keep");
  }
  bool whole() const { return fs::is_regular_file(folder / "keep"); }
};

TEST(LinksWindows, SymbolicLinksAreEntriesOfTheirOwnAndNeverFollowed) {
  TestFolder dir;
  const Outside outside(dir.path());
  write_bytes(dir.path() / "file", "12345");
  if (!make_symbolic_link(dir.path() / "probe", outside.folder, true)) {
    GTEST_SKIP() << "this system makes no symbolic links (Wine 8 answers success and makes none)";
  }
  ::RemoveDirectoryW((dir.path() / "probe").c_str());
  const fs::path tree = dir.path() / "tree";
  fs::create_directory(tree);
  ASSERT_TRUE(make_symbolic_link(tree / "to-outside", outside.folder, true));
  ASSERT_TRUE(make_symbolic_link(tree / "to-file", dir.path() / "file", false));
  ASSERT_TRUE(make_symbolic_link(dir.path() / "to-tree", tree, true));

  EXPECT_EQ(link_metadata(tree / "to-outside")->type, EntryType::Symlink);
  EXPECT_EQ(link_metadata(tree / "to-file")->type, EntryType::Symlink);
  EXPECT_EQ(metadata(tree / "to-outside")->type, EntryType::Directory) << "followed";
  EXPECT_EQ(metadata(tree / "to-file")->length, 5u) << "followed";
  auto listing = list_dir(tree);
  ASSERT_TRUE(listing.ok()) << listing.error();
  ASSERT_EQ(listing->entries.size(), 2u);
  for (const DirEntry& entry : listing->entries) EXPECT_EQ(entry.type, EntryType::Symlink);

  auto root = open_dir(tree);
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(open_subdir(root.value(), "to-outside").error(), error_text(681));
  EXPECT_EQ(open_for_flush(tree / "to-file").error(), error_text(681));
  // Through a link to a folder, list_dir and open_dir still start.
  EXPECT_TRUE(list_dir(dir.path() / "to-tree").ok());

  const RemovedTree link_only = remove_tree_at(root.value(), "to-outside");
  EXPECT_TRUE(link_only.found);
  EXPECT_TRUE(link_only.removed);
  EXPECT_EQ(link_only.freed, 0u);
  EXPECT_TRUE(outside.whole());
  EXPECT_FALSE(remove_tree_at(root.value(), "to-file").found) << "a link to a file stays";
  root = Result<Handle>(Handle());

  ASSERT_TRUE(make_symbolic_link(tree / "to-outside", outside.folder, true));
  ASSERT_TRUE(remove_dir_all(dir.path() / "to-tree").ok());
  EXPECT_FALSE(exists_no_follow(dir.path() / "to-tree"));
  EXPECT_TRUE(fs::is_directory(tree)) << "only the link went";
  ASSERT_TRUE(remove_dir_all(tree).ok());
  EXPECT_FALSE(exists_no_follow(tree));
  EXPECT_TRUE(outside.whole());
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "file"));
}

TEST(LinksWindows, JunctionsAreLinksAndNeverFollowed) {
  TestFolder dir;
  const Outside outside(dir.path());
  const fs::path tree = dir.path() / "tree";
  fs::create_directory(tree);
  if (!make_junction(tree / "junction", outside.folder)) {
    GTEST_SKIP() << "this file system takes no junctions (Wine 8 refuses FSCTL_SET_REPARSE_POINT)";
  }
  EXPECT_EQ(link_metadata(tree / "junction")->type, EntryType::Symlink);
  EXPECT_EQ(metadata(tree / "junction")->type, EntryType::Directory);
  auto root = open_dir(tree);
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(open_subdir(root.value(), "junction").error(), error_text(681));
  EXPECT_EQ(open_for_flush(tree / "junction").error(), error_text(681));
  root = Result<Handle>(Handle());
  ASSERT_TRUE(remove_dir_all(tree).ok());
  EXPECT_FALSE(exists_no_follow(tree));
  EXPECT_TRUE(outside.whole());
}

// Links made by the host around the Windows program: Wine shows a host
// link to a folder as a reparse point in listings only, a host link to a file
// not at all, and opens what either points to even when asked for the entry
// itself; deleting through such a handle would delete the target. The tree
// comes from tests/windows/os/host_links.sh on the host: ORVO_TEST_LINK_TREE
// names a folder holding `tree/` (a file, a folder with a link in it, links
// to a folder outside, to a file outside and to nowhere), `outside/` and
// `outside-file`.
TEST(HostLinksWindows, AreNeverFollowedByRemovalsAndWalks) {
  const auto given = env_utf8("ORVO_TEST_LINK_TREE");
  if (!given || given->empty())
    GTEST_SKIP() << "no host link tree (tests/windows/os/host_links.sh)";
  const fs::path base = fs::u8path(*given);
  const fs::path tree = base / "tree";
  auto targets_whole = [&] {
    return read_file(base / "outside" / "keep").ok() && read_file(base / "outside-file").ok();
  };
  ASSERT_TRUE(targets_whole()) << path_text(base);

  EXPECT_EQ(link_metadata(tree / "to-outside")->type, EntryType::Symlink);
  EXPECT_EQ(metadata(tree / "to-outside")->type, EntryType::Directory) << "followed";
  auto listing = list_dir(tree);
  ASSERT_TRUE(listing.ok()) << listing.error();
  std::map<std::string, EntryType> types;
  for (const DirEntry& entry : listing->entries) types[entry.name] = entry.type;
  EXPECT_EQ(types["to-outside"], EntryType::Symlink);
  EXPECT_EQ(types["folder"], EntryType::Directory);
  EXPECT_EQ(types["file"], EntryType::File);

  auto root = open_dir(tree);
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(open_subdir(root.value(), "to-outside").error(), error_text(681));
  EXPECT_TRUE(open_subdir(root.value(), "folder").ok());
  const RemovedTree link = remove_tree_at(root.value(), "to-outside");
  EXPECT_TRUE(link.found);
  EXPECT_EQ(link.freed, 0u);
  EXPECT_FALSE(remove_tree_at(root.value(), "to-file").found);
  root = Result<Handle>(Handle());
  EXPECT_TRUE(targets_whole());

  // Where the system cannot remove a link as the link, it stays and says so.
  for (const char* name : {"to-file", "to-outside"}) {
    auto flushed = open_for_flush(tree / name);
    EXPECT_FALSE(flushed.ok()) << name;
    auto removed = remove_file(tree / name);
    if (!removed.ok()) {
      EXPECT_EQ(removed.error(), error_text(681)) << name;
    }
    EXPECT_TRUE(targets_whole()) << name;
  }
  auto removed = remove_dir_all(tree);
  EXPECT_TRUE(targets_whole());
  if (removed.ok()) {
    EXPECT_FALSE(exists_no_follow(tree));
  } else {
    EXPECT_EQ(removed.error(), error_text(681));
    // Everything else went.
    EXPECT_FALSE(exists_no_follow(tree / "file"));
    EXPECT_FALSE(exists_no_follow(tree / "folder" / "x"));
    EXPECT_FALSE(exists_no_follow(tree / "dangling"));
  }
}

}  // namespace
}  // namespace orvo::platform::os
