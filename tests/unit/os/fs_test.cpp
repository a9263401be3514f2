#include "platform/os/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/os/error.hpp"
#include "unit/os/temp_dir.hpp"

namespace orvo::platform::os {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_bytes;

TEST(OsErrorText, IsStrerrorThenTheCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  errno = ENOTDIR;
  EXPECT_EQ(last_os_error_text(), "Not a directory (os error 20)");
}

TEST(Metadata, FollowsLinks) {
  TempDir dir;
  write_bytes(dir.path() / "file", "12345");
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "file", dir.path() / "to-file");
  fs::create_symlink(dir.path() / "folder", dir.path() / "to-folder");

  auto file = metadata(dir.path() / "to-file");
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->type, EntryType::File);
  EXPECT_EQ(file->length, 5u);
  EXPECT_TRUE(os::is_regular_file(dir.path() / "to-file"));
  EXPECT_FALSE(os::is_directory(dir.path() / "to-file"));
  EXPECT_TRUE(os::is_directory(dir.path() / "to-folder"));
  EXPECT_FALSE(os::is_regular_file(dir.path() / "to-folder"));

  auto missing = metadata(dir.path() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(os::is_directory(dir.path() / "missing"));
}

TEST(ListDir, ReportsEachEntryItselfWithoutFollowingLinks) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directory(root);
  write_bytes(root / "file", "12345");
  fs::create_directory(root / "folder");
  write_bytes(root / "folder" / "inner", std::string(100, 'x'));
  const std::string folder_target = (dir.path() / "outside").string();
  fs::create_directory(folder_target);
  fs::create_symlink(folder_target, root / "to-folder");
  fs::create_symlink("file", root / "to-file");
  fs::create_symlink("nowhere-at-all", root / "dangling");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);

  auto listing = list_dir(root);
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ(listing->unreadable, 0u);
  std::map<std::string, DirEntry> by_name;
  for (const DirEntry& entry : listing->entries) by_name[entry.name] = entry;
  ASSERT_EQ(by_name.size(), 6u);

  struct Case {
    const char* name;
    EntryType type;
    std::uint64_t length;  // a link's length is the length of its target text
  };
  const Case cases[] = {
      {"file", EntryType::File, 5},       {"to-folder", EntryType::Symlink, folder_target.size()},
      {"to-file", EntryType::Symlink, 4}, {"dangling", EntryType::Symlink, 14},
      {"pipe", EntryType::Other, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(by_name.count(c.name), 1u) << c.name;
    const DirEntry& entry = by_name[c.name];
    EXPECT_EQ(entry.type, c.type) << c.name;
    EXPECT_EQ(entry.length, c.length) << c.name;
    EXPECT_EQ(entry.path, root / c.name);
  }
  EXPECT_EQ(by_name["folder"].type, EntryType::Directory);
}

TEST(ListDir, ThePathItselfMayBeALinkToAFolder) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  write_bytes(dir.path() / "real" / "a", "a");
  fs::create_symlink(dir.path() / "real", dir.path() / "link");

  auto listing = list_dir(dir.path() / "link");
  ASSERT_TRUE(listing.ok()) << listing.error();
  ASSERT_EQ(listing->entries.size(), 1u);
  EXPECT_EQ(listing->entries[0].name, "a");
  EXPECT_EQ(listing->entries[0].path, dir.path() / "link" / "a");
}

TEST(ListDir, FailsWhenTheListingCannotStart) {
  TempDir dir;
  write_bytes(dir.path() / "file", "x");
  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"missing", "No such file or directory (os error 2)"},
      {"file", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto listing = list_dir(dir.path() / c.name);
    ASSERT_FALSE(listing.ok()) << c.name;
    EXPECT_EQ(listing.error(), c.error);
  }
}

// A tree with links that point out of it: removing it must leave the
// targets whole.
struct LinkedTree {
  fs::path root, outside_folder, outside_file;

  explicit LinkedTree(const fs::path& base)
      : root(base / "tree"), outside_folder(base / "outside"), outside_file(base / "outside-file") {
    fs::create_directories(root / "a" / "b");
    write_bytes(root / "a" / "b" / "deep", "deep");
    write_bytes(root / "top", "top");
    fs::create_directory(outside_folder);
    write_bytes(outside_folder / "keep", "keep");
    write_bytes(outside_file, "keep too");
    fs::create_symlink(outside_folder, root / "a" / "to-outside");
    fs::create_symlink(outside_file, root / "to-outside-file");
    fs::create_symlink("missing", root / "dangling");
  }

  void expect_targets_whole() const {
    EXPECT_TRUE(fs::is_regular_file(outside_folder / "keep"));
    EXPECT_TRUE(fs::is_regular_file(outside_file));
  }
};

TEST(RemoveDirAll, RemovesLinksAsLinksAndNeverFollowsThem) {
  TempDir dir;
  LinkedTree tree(dir.path());
  auto removed = remove_dir_all(tree.root);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.root)));
  tree.expect_targets_whole();
}

TEST(RemoveDirAll, TheTopMustBeAFolderOrALinkToOne) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  write_bytes(dir.path() / "folder" / "kept", "x");
  write_bytes(dir.path() / "file", "x");
  fs::create_symlink(dir.path() / "file", dir.path() / "to-file");
  fs::create_symlink(dir.path() / "folder", dir.path() / "to-folder");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");

  const struct {
    const char* name;
    const char* error;  // nullptr: succeeds
  } cases[] = {
      {"missing", "No such file or directory (os error 2)"},
      {"file", "Not a directory (os error 20)"},
      {"to-file", "Not a directory (os error 20)"},
      {"dangling", "Not a directory (os error 20)"},
      {"to-folder", nullptr},
  };
  for (const auto& c : cases) {
    auto removed = remove_dir_all(dir.path() / c.name);
    if (c.error == nullptr) {
      EXPECT_TRUE(removed.ok()) << c.name << ": " << removed.error();
    } else {
      ASSERT_FALSE(removed.ok()) << c.name;
      EXPECT_EQ(removed.error(), c.error) << c.name;
    }
  }
  // Only the link to the folder went; the folder it pointed to stays whole.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "to-folder")));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "folder" / "kept"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "file"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "to-file"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling"));
}

// Runs remove_dir_all where permissions apply. Root ignores them, so a root
// test run does the removal in a child process that has given up root.
Result<void> remove_without_privileges(const fs::path& base, const fs::path& path) {
  if (::geteuid() != 0) return remove_dir_all(path);
  constexpr uid_t kNobody = 65534;
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    ::lchown(entry.path().c_str(), kNobody, kNobody);
  }
  ::lchown(base.c_str(), kNobody, kNobody);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return Err{"pipe failed"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    auto removed = remove_dir_all(path);
    const std::string text = removed.ok() ? "" : removed.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(removed.ok() ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) return Err{"child could not drop root"};
  if (WEXITSTATUS(status) == 0) return {};
  return Err{text};
}

TEST(RemoveDirAll, GoesOnPastWhatItCannotRemoveAndReportsTheFirstError) {
  TempDir dir;
  LinkedTree tree(dir.path());
  const fs::path locked = tree.root / "read-only";
  fs::create_directory(locked);
  write_bytes(locked / "stays", "x");
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);

  auto removed = remove_without_privileges(dir.path(), tree.root);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "Permission denied (os error 13)");
  // Everything removable went; the locked folder, its file and the folders
  // above it stay.
  EXPECT_TRUE(fs::is_regular_file(locked / "stays"));
  EXPECT_FALSE(fs::exists(tree.root / "a"));
  EXPECT_FALSE(fs::exists(tree.root / "top"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.root / "to-outside-file")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.root / "dangling")));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tree.root)) {
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"read-only"});
  tree.expect_targets_whole();
}

TEST(CreateDirAll, MakesEveryMissingParent) {
  TempDir dir;
  const fs::path deep = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(create_dir_all(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(create_dir_all(deep).ok()) << "an existing folder is fine";

  write_bytes(dir.path() / "file", "x");
  auto blocked = create_dir_all(dir.path() / "file" / "below");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
  auto is_file = create_dir_all(dir.path() / "file");
  ASSERT_FALSE(is_file.ok());
  EXPECT_EQ(is_file.error(), "File exists (os error 17)");
}

TEST(ReadFile, ReadsEveryByte) {
  TempDir dir;
  std::string bytes(200'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_bytes(dir.path() / "data", bytes);
  auto read = read_file(dir.path() / "data");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), bytes);

  auto missing = read_file(dir.path() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(ReadRegularFile, ReadsFilesAndRefusesEverythingElseWithoutWaiting) {
  TempDir dir;
  write_bytes(dir.path() / "data", "twelve bytes");
  fs::create_symlink(dir.path() / "data", dir.path() / "link");
  for (const char* name : {"data", "link"}) {
    auto read = read_regular_file(dir.path() / name, 12);
    ASSERT_TRUE(read.ok()) << name << ": " << read.error();
    EXPECT_EQ(read.value(), "twelve bytes");
  }
  auto large = read_regular_file(dir.path() / "data", 11);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error(), "the file is too large: 12 bytes, at most 11 bytes are read");

  // A FIFO without a writer would hold a plain open forever.
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& other : {fifo, dir.path(), fs::path("/dev/zero")}) {
    auto read = read_regular_file(other, 1 << 20);
    ASSERT_FALSE(read.ok()) << other;
    EXPECT_EQ(read.error(), "not a regular file: " + other.string());
  }
  auto missing = read_regular_file(dir.path() / "missing", 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomic, WritesOrReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir.path() / "prefs.json";
  ASSERT_TRUE(write_file_atomic(target, "first version").ok());
  EXPECT_EQ(read_file(target).value(), "first version");
  ASSERT_TRUE(write_file_atomic(target, "{}").ok());
  EXPECT_EQ(read_file(target).value(), "{}");
  ASSERT_TRUE(write_file_atomic(target, "").ok());
  EXPECT_EQ(read_file(target).value(), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"prefs.json"});
}

TEST(WriteFileAtomic, FailsWithoutLeavingAnythingBehind) {
  TempDir dir;
  auto missing_folder = write_file_atomic(dir.path() / "missing" / "file", "x");
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error(), "No such file or directory (os error 2)");

  // The target is a folder: the rename fails and the temporary file goes.
  fs::create_directory(dir.path() / "folder");
  auto onto_folder = write_file_atomic(dir.path() / "folder", "x");
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
}

TEST(OpenAppend, AppendsNeverTruncatesAndClosesOnExec) {
  TempDir dir;
  const fs::path path = dir.path() / "log";
  write_bytes(path, "old\n");
  for (const char* line : {"one\n", "two\n"}) {
    auto fd = open_append(path);
    ASSERT_TRUE(fd.ok()) << fd.error();
    const Handle file(std::move(fd.value()));
    EXPECT_NE(::fcntl(file.raw(), F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_TRUE(write_all(file, line).ok());
  }
  EXPECT_EQ(read_file(path).value(), "old\none\ntwo\n");

  auto fresh = open_append(dir.path() / "new");
  ASSERT_TRUE(fresh.ok());
  const Handle closer(std::move(fresh.value()));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "new"));

  auto missing = open_append(dir.path() / "missing" / "log");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(RenameReplace, ReplacesAnExistingTarget) {
  TempDir dir;
  write_bytes(dir.path() / "desktop.log", "new");
  write_bytes(dir.path() / "desktop.log.1", "old");
  ASSERT_TRUE(rename_replace(dir.path() / "desktop.log", dir.path() / "desktop.log.1").ok());
  EXPECT_EQ(read_file(dir.path() / "desktop.log.1").value(), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "desktop.log"));

  auto missing = rename_replace(dir.path() / "desktop.log", dir.path() / "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(HandleOwnership, ClosesOnceAndMovesOwnership) {
  const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Handle first(raw);
    Handle second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.raw(), raw);
    Handle third;
    third = std::move(second);
    EXPECT_EQ(third.raw(), raw);
    EXPECT_NE(::fcntl(raw, F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "closed when the owner went";
  Handle released(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int kept = released.release();
  EXPECT_FALSE(released);
  EXPECT_NE(::fcntl(kept, F_GETFD), -1);
  ::close(kept);
}

}  // namespace
}  // namespace orvo::platform::os
