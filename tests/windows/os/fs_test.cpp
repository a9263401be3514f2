// The file rules of platform/os/fs.hpp on Windows: what the POSIX tests hold,
// with Windows' own error codes.

#include "platform/os/fs.hpp"

#include <windows.h>
// windows.h first: aclapi.h builds on its types.
#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "platform/os/error.hpp"
#include "windows/support/test_folder.hpp"

namespace orvo::platform::os {
namespace {

namespace fs = std::filesystem;
using test::TestFolder;
using test::write_bytes;

std::string error_text(DWORD code) {
  return os_error_text(static_cast<int>(code));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(path_text(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FilesWindows, MetadataOfFilesAndFolders) {
  TestFolder dir;
  write_bytes(dir.path() / "file", "12345");
  fs::create_directory(dir.path() / "folder");

  auto file = metadata(dir.path() / "file");
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->type, EntryType::File);
  EXPECT_EQ(file->length, 5u);
  EXPECT_TRUE(file->executable) << "Windows has no execute bit: a regular file may be run";
  auto folder = metadata(dir.path() / "folder");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder->type, EntryType::Directory);
  EXPECT_FALSE(folder->executable);
  EXPECT_EQ(file->volume, folder->volume);
  EXPECT_NE(file->volume, 0u);

  auto own = link_metadata(dir.path() / "file");
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_EQ(own->type, EntryType::File);
  EXPECT_EQ(own->length, 5u);
  EXPECT_TRUE(os::is_regular_file(dir.path() / "file"));
  EXPECT_FALSE(os::is_directory(dir.path() / "file"));
  EXPECT_TRUE(os::is_directory(dir.path() / "folder"));
  EXPECT_FALSE(os::is_regular_file(dir.path() / "folder"));
  EXPECT_TRUE(exists_no_follow(dir.path() / "folder"));

  EXPECT_EQ(metadata(dir.path() / "missing").error(), error_text(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(link_metadata(dir.path() / "missing").error(), error_text(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(exists_no_follow(dir.path() / "missing"));
  EXPECT_FALSE(os::is_directory(dir.path() / "missing"));
}

TEST(FilesWindows, PathTextIsUtf8) {
  EXPECT_EQ(path_text(fs::path(L"C:\\caf\u00E9\\\U0001F600")), "C:\\caf\xC3\xA9\\\xF0\x9F\x98\x80");
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  EXPECT_EQ(path_text(fs::path(lone)), "a\xEF\xBF\xBD") << "a lone surrogate reads as U+FFFD";
  EXPECT_EQ(path_text(fs::path()), "");
}

TEST(FilesWindows, ListDirReportsEachEntryWithNameAndLength) {
  TestFolder dir;
  const fs::path root = dir.path() / "root";
  fs::create_directory(root);
  write_bytes(root / "file", "12345");
  write_bytes(root / L"caf\u00E9", "");
  fs::create_directory(root / "folder");
  write_bytes(root / "folder" / "inner", std::string(100, 'x'));

  auto listing = list_dir(root);
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ(listing->unreadable, 0u);
  std::map<std::string, DirEntry> by_name;
  for (const DirEntry& entry : listing->entries) by_name[entry.name] = entry;
  const struct {
    const char* name;
    EntryType type;
    std::uint64_t length;
  } cases[] = {
      {"file", EntryType::File, 5},
      {"caf\xC3\xA9", EntryType::File, 0},
      {"folder", EntryType::Directory, 0},
  };
  ASSERT_EQ(by_name.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(by_name.count(c.name), 1u);
    EXPECT_EQ(by_name[c.name].type, c.type);
    EXPECT_EQ(by_name[c.name].length, c.length);
    EXPECT_EQ(path_text(by_name[c.name].path), path_text(root) + "\\" + c.name);
  }

  EXPECT_EQ(list_dir(dir.path() / "missing").error(), error_text(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(list_dir(root / "file").error(), error_text(ERROR_DIRECTORY));
}

TEST(FilesWindows, RemoveDirAllRemovesTheWholeTree) {
  TestFolder dir;
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "a" / "b");
  write_bytes(tree / "a" / "b" / "deep", "deep");
  write_bytes(tree / "top", "top");
  // A read-only file goes too, as unlink ignores a file's mode.
  write_bytes(tree / "a" / "read-only", "x");
  ASSERT_TRUE(::SetFileAttributesW((tree / "a" / "read-only").c_str(), FILE_ATTRIBUTE_READONLY));
  write_bytes(dir.path() / "beside", "kept");

  auto removed = remove_dir_all(tree);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(exists_no_follow(tree));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"beside"});
}

TEST(FilesWindows, RemoveDirAllGoesOnPastWhatItCannotRemoveAndReportsTheFirstError) {
  TestFolder dir;
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "a" / "b");
  fs::create_directories(tree / "locked");
  write_bytes(tree / "a" / "b" / "deep", "deep");
  write_bytes(tree / "top", "top");
  write_bytes(tree / "locked" / "held", "x");
  // A handle that does not share deletion keeps the file.
  HANDLE held = ::CreateFileW((tree / "locked" / "held").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto removed = remove_dir_all(tree);
  ::CloseHandle(held);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), error_text(ERROR_SHARING_VIOLATION));
  // Everything else went; the held file and the folders above it stay.
  EXPECT_TRUE(fs::is_regular_file(tree / "locked" / "held"));
  EXPECT_EQ(names_in(tree), std::vector<std::string>{"locked"});
}

TEST(FilesWindows, RemoveDirAllNeedsAFolder) {
  TestFolder dir;
  write_bytes(dir.path() / "file", "x");
  const struct {
    const char* name;
    DWORD error;
  } cases[] = {
      {"missing", ERROR_FILE_NOT_FOUND},
      {"file", ERROR_DIRECTORY},
  };
  for (const auto& c : cases) {
    auto removed = remove_dir_all(dir.path() / c.name);
    ASSERT_FALSE(removed.ok()) << c.name;
    EXPECT_EQ(removed.error(), error_text(c.error)) << c.name;
  }
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "file"));
}

TEST(FilesWindows, CreateDirAllAndCreateDir) {
  TestFolder dir;
  const fs::path deep = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(create_dir_all(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(create_dir_all(deep).ok()) << "an existing folder is fine";
  write_bytes(dir.path() / "file", "x");
  EXPECT_EQ(create_dir_all(dir.path() / "file").error(), error_text(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(create_dir_all(dir.path() / "file" / "below").error(),
            error_text(ERROR_ALREADY_EXISTS));

  ASSERT_TRUE(create_dir(dir.path() / "staging").ok());
  EXPECT_TRUE(os::is_directory(dir.path() / "staging"));
  EXPECT_EQ(create_dir(dir.path() / "staging").error(), error_text(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(create_dir(dir.path() / "x" / "y").error(), error_text(ERROR_PATH_NOT_FOUND));
}

TEST(FilesWindows, CreateTempDirGivesEveryCallAFolderOfItsOwn) {
  TestFolder dir;
  auto first = create_temp_dir(dir.path(), "orvo-test-");
  auto second = create_temp_dir(dir.path(), "orvo-test-");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(first.value(), second.value());
  EXPECT_TRUE(path_text(first->filename()).starts_with("orvo-test-"));
  EXPECT_GT(path_text(first->filename()).size(), std::string("orvo-test-").size());
  EXPECT_TRUE(list_dir(first.value())->entries.empty());
  EXPECT_EQ(create_temp_dir(dir.path() / "missing", "x").error(), error_text(ERROR_PATH_NOT_FOUND));
}

TEST(FilesWindows, ReadFileAndReadSomeReadEveryByte) {
  TestFolder dir;
  std::string bytes(200'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_bytes(dir.path() / "data", bytes);
  auto read = read_file(dir.path() / "data");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), bytes);
  EXPECT_EQ(read_file_tail(dir.path() / "data", 10).value(), bytes.substr(bytes.size() - 10));
  EXPECT_EQ(read_file_tail(dir.path() / "data", 1'000'000).value(), bytes);
  EXPECT_EQ(read_file(dir.path() / "missing").error(), error_text(ERROR_FILE_NOT_FOUND));

  write_bytes(dir.path() / "short", "0123456789");
  auto file = open_read(dir.path() / "short");
  ASSERT_TRUE(file.ok()) << file.error();
  std::string seen;
  char buffer[4];
  for (;;) {
    auto got = read_some(file.value(), buffer, sizeof buffer);
    ASSERT_TRUE(got.ok()) << got.error();
    if (got.value() == 0) break;
    seen.append(buffer, got.value());
  }
  EXPECT_EQ(seen, "0123456789");
  EXPECT_EQ(open_read(dir.path() / "missing").error(), error_text(ERROR_FILE_NOT_FOUND));
}

TEST(FilesWindows, ReadRegularFileRefusesFoldersDevicesAndLargeFiles) {
  TestFolder dir;
  write_bytes(dir.path() / "data", "twelve bytes");
  auto read = read_regular_file(dir.path() / "data", 12);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), "twelve bytes");
  EXPECT_EQ(read_regular_file(dir.path() / "data", 11).error(),
            "the file is too large: 12 bytes, at most 11 bytes are read");
  for (const fs::path& other : {dir.path(), fs::path(L"\\\\.\\NUL")}) {
    auto refused = read_regular_file(other, 1 << 20);
    ASSERT_FALSE(refused.ok()) << path_text(other);
    EXPECT_EQ(refused.error(), "not a regular file: " + path_text(other));
  }
  EXPECT_EQ(read_regular_file(dir.path() / "missing", 1).error(), error_text(ERROR_FILE_NOT_FOUND));
}

TEST(FilesWindows, WriteFileAtomicReplacesAndLeavesNoTemporaryFile) {
  TestFolder dir;
  const fs::path target = dir.path() / "prefs.json";
  for (const char* content : {"first version", "{}", ""}) {
    ASSERT_TRUE(write_file_atomic(target, content).ok());
    EXPECT_EQ(read_file(target).value(), content);
  }
  // A reader that holds the file open (sharing deletion) does not stop the
  // replacement.
  write_bytes(target, "old");
  auto reader = open_read(target);
  ASSERT_TRUE(reader.ok()) << reader.error();
  auto replaced = write_file_atomic(target, "new");
  if (test::running_under_wine()) {
    // Wine refuses to replace a file that is open, sharing deletion or not,
    // and has no rename with POSIX semantics: the old file stays whole.
    EXPECT_EQ(replaced.error(), error_text(ERROR_ACCESS_DENIED));
    EXPECT_EQ(read_file(target).value(), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"prefs.json"});
    return;
  }
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(read_file(target).value(), "new");
  char buffer[8];
  EXPECT_EQ(read_some(reader.value(), buffer, sizeof buffer).value(), 3u);
  EXPECT_EQ(std::string(buffer, 3), "old") << "the reader keeps the file it opened";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"prefs.json"});
}

TEST(FilesWindows, WriteFileAtomicFailsWithoutLeavingAnythingBehind) {
  TestFolder dir;
  EXPECT_EQ(write_file_atomic(dir.path() / "missing" / "file", "x").error(),
            error_text(ERROR_PATH_NOT_FOUND));
  fs::create_directory(dir.path() / "folder");
  auto onto_folder = write_file_atomic(dir.path() / "folder", "x");
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_EQ(onto_folder.error(), error_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
}

TEST(FilesWindows, OpenAppendAppendsNeverTruncatesAndIsNotInherited) {
  TestFolder dir;
  const fs::path path = dir.path() / "log";
  write_bytes(path, "old\n");
  for (const char* line : {"one\n", "two\n"}) {
    auto file = open_append(path);
    ASSERT_TRUE(file.ok()) << file.error();
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(file->raw(), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    ASSERT_TRUE(write_all(file.value(), line).ok());
  }
  EXPECT_EQ(read_file(path).value(), "old\none\ntwo\n");
  ASSERT_TRUE(open_append(dir.path() / "new").ok());
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "new"));
  EXPECT_EQ(open_append(dir.path() / "missing" / "log").error(), error_text(ERROR_PATH_NOT_FOUND));
}

TEST(FilesWindows, EveryOpenedHandleStaysWithThisProcess) {
  TestFolder dir;
  write_bytes(dir.path() / "file", "x");
  std::vector<Result<Handle>> opened;
  opened.push_back(open_read(dir.path() / "file"));
  opened.push_back(create_private_file(dir.path() / "private"));
  opened.push_back(open_for_flush(dir.path() / "file"));
  opened.push_back(open_dir(dir.path()));
  for (std::size_t i = 0; i < opened.size(); ++i) {
    ASSERT_TRUE(opened[i].ok()) << i << ": " << opened[i].error();
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(opened[i]->raw(), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << i;
  }
}

TEST(FilesWindows, RenameReplaceAndExchange) {
  TestFolder dir;
  write_bytes(dir.path() / "desktop.log", "new");
  write_bytes(dir.path() / "desktop.log.1", "old");
  ASSERT_TRUE(rename_replace(dir.path() / "desktop.log", dir.path() / "desktop.log.1").ok());
  EXPECT_EQ(read_file(dir.path() / "desktop.log.1").value(), "new");
  EXPECT_FALSE(exists_no_follow(dir.path() / "desktop.log"));
  EXPECT_EQ(rename_replace(dir.path() / "desktop.log", dir.path() / "x").error(),
            error_text(ERROR_FILE_NOT_FOUND));

  // Windows cannot swap two names in one step: nothing moves.
  fs::create_directory(dir.path() / "installed");
  fs::create_directory(dir.path() / "next");
  EXPECT_EQ(exchange(dir.path() / "next", dir.path() / "installed").error(),
            error_text(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(fs::is_directory(dir.path() / "installed"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "next"));
}

TEST(FilesWindows, RemoveFileRemovesTheNameOnly) {
  TestFolder dir;
  write_bytes(dir.path() / "target", "x");
  ASSERT_TRUE(remove_file(dir.path() / "target").ok());
  EXPECT_FALSE(exists_no_follow(dir.path() / "target"));
  EXPECT_TRUE(remove_file(dir.path() / "target").ok()) << "already gone";
  EXPECT_TRUE(remove_file(dir.path() / "missing" / "x").ok());
  fs::create_directory(dir.path() / "folder");
  EXPECT_EQ(remove_file(dir.path() / "folder").error(), error_text(336));
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
}

// The access list of the file: whether it is protected from inheritance, and
// the users it lets in.
struct AccessList {
  bool read = false;
  bool is_protected = false;
  std::vector<std::vector<std::uint8_t>> allowed;  // the SIDs of the allowing entries
};

AccessList access_list_of(const fs::path& path) {
  AccessList list;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return list;
  }
  list.read = true;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  list.is_protected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* sid = reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    list.allowed.emplace_back(bytes, bytes + ::GetLengthSid(sid));
  }
  ::LocalFree(descriptor);
  return list;
}

std::vector<std::uint8_t> current_user_sid() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return {bytes, bytes + ::GetLengthSid(sid)};
}

TEST(FilesWindows, PrivateFileIsCreatedOrEmptiedForItsOwnerAndFlushed) {
  TestFolder dir;
  const fs::path path = dir.path() / "package.part";
  write_bytes(path, "an older, longer download");
  {
    auto file = create_private_file(path);
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE(write_all(file.value(), "new").ok());
    ASSERT_TRUE(flush(file.value()).ok());
    EXPECT_EQ(read_file(path).value(), "new");
  }
  ASSERT_TRUE(remove_file(path).ok());
  ASSERT_TRUE(create_private_file(path).ok());
  if (test::running_under_wine()) {
    // Wine keeps no access list of a file: it answers one made from the
    // file's Unix mode, so there is nothing of ours to check.
    EXPECT_TRUE(fs::is_regular_file(path));
    return;
  }
  const AccessList list = access_list_of(path);
  ASSERT_TRUE(list.read);
  EXPECT_TRUE(list.is_protected) << "nothing inherited from the folder";
  ASSERT_EQ(list.allowed.size(), 1u);
  EXPECT_EQ(list.allowed[0], current_user_sid());
}

TEST(FilesWindows, OpenForFlushTakesFilesAndFolders) {
  TestFolder dir;
  write_bytes(dir.path() / "file", "x");
  write_bytes(dir.path() / "read-only", "x");
  ASSERT_TRUE(::SetFileAttributesW((dir.path() / "read-only").c_str(), FILE_ATTRIBUTE_READONLY));
  for (const fs::path& path : {dir.path() / "file", dir.path() / "read-only", dir.path()}) {
    auto file = open_for_flush(path);
    ASSERT_TRUE(file.ok()) << path_text(path) << ": " << file.error();
    EXPECT_TRUE(flush(file.value()).ok()) << path_text(path);
  }
  EXPECT_EQ(open_for_flush(dir.path() / "missing").error(), error_text(ERROR_FILE_NOT_FOUND));
  ::SetFileAttributesW((dir.path() / "read-only").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FilesWindows, CheckWritableDirNamesWhyNot) {
  TestFolder dir;
  write_bytes(dir.path() / "file", "x");
  EXPECT_TRUE(check_writable_dir(dir.path()).ok());
  EXPECT_EQ(check_writable_dir(dir.path() / "missing").error(), error_text(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(check_writable_dir(dir.path() / "file").error(), error_text(ERROR_DIRECTORY));
}

TEST(FolderWalkWindows, OpensListsAndRemovesBelowAnOpenFolder) {
  TestFolder dir;
  fs::create_directories(dir.path() / "cache" / "old" / "deep");
  write_bytes(dir.path() / "cache" / "old" / "a", std::string(1000, 'a'));
  write_bytes(dir.path() / "cache" / "old" / "deep" / "b", std::string(234, 'b'));
  write_bytes(dir.path() / "cache" / "file", "12345");

  auto root = open_dir(dir.path());
  ASSERT_TRUE(root.ok()) << root.error();
  auto cache = open_subdir(root.value(), "cache");
  ASSERT_TRUE(cache.ok()) << cache.error();
  for (int round = 0; round < 2; ++round) {  // the handle's own position is not moved
    auto listing = list_dir_at(cache.value());
    ASSERT_TRUE(listing.ok()) << listing.error();
    std::map<std::string, DirEntry> by_name;
    for (const DirEntry& entry : listing->entries) by_name[entry.name] = entry;
    ASSERT_EQ(by_name.size(), 2u);
    EXPECT_EQ(by_name["old"].type, EntryType::Directory);
    EXPECT_EQ(by_name["file"].type, EntryType::File);
    EXPECT_EQ(by_name["file"].length, 5u);
    EXPECT_EQ(by_name["file"].path, fs::path("file")) << "the name only";
  }

  const struct {
    const char* name;
    DWORD error;
  } refused[] = {
      {"file", ERROR_DIRECTORY},         {"missing", ERROR_FILE_NOT_FOUND},
      {"..", ERROR_INVALID_NAME},        {".", ERROR_INVALID_NAME},
      {"old\\deep", ERROR_INVALID_NAME}, {"old/deep", ERROR_INVALID_NAME},
      {"", ERROR_INVALID_NAME},
  };
  for (const auto& c : refused) {
    auto sub = open_subdir(cache.value(), c.name);
    ASSERT_FALSE(sub.ok()) << c.name;
    EXPECT_EQ(sub.error(), error_text(c.error)) << c.name;
  }

  // A file, a missing name and a name with a separator stay and free nothing.
  for (const char* name : {"file", "missing", "old\\deep", ".."}) {
    const RemovedTree kept = remove_tree_at(cache.value(), name);
    EXPECT_FALSE(kept.found) << name;
    EXPECT_FALSE(kept.removed) << name;
    EXPECT_EQ(kept.freed, 0u) << name;
  }
  const RemovedTree removed = remove_tree_at(cache.value(), "old");
  EXPECT_TRUE(removed.found);
  EXPECT_TRUE(removed.removed);
  EXPECT_EQ(removed.freed, 1234u);
  EXPECT_FALSE(exists_no_follow(dir.path() / "cache" / "old"));
  EXPECT_EQ(names_in(dir.path() / "cache"), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace orvo::platform::os
