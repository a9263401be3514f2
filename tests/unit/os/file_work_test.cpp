// The file work the updater, the log and the autostart entry do through the
// OS layer: the exchange of two folders, no-follow queries, removal of a
// single name, flushing, reading in pieces and the path list.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/os/fs.hpp"
#include "platform/os/path_list.hpp"
#include "platform/os/process.hpp"
#include "unit/os/temp_dir.hpp"

namespace orvo::platform::os {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_bytes;

TEST(Exchange, SwapsTwoFoldersInOneStep) {
  TempDir dir;
  fs::create_directory(dir.path() / "installed");
  fs::create_directory(dir.path() / "next");
  write_bytes(dir.path() / "installed" / "VERSION", "1.0.0");
  write_bytes(dir.path() / "next" / "VERSION", "1.1.0");
  ASSERT_TRUE(exchange(dir.path() / "next", dir.path() / "installed").ok());
  EXPECT_EQ(read_file(dir.path() / "installed" / "VERSION").value(), "1.1.0");
  EXPECT_EQ(read_file(dir.path() / "next" / "VERSION").value(), "1.0.0");

  auto missing = exchange(dir.path() / "missing", dir.path() / "installed");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(LinkMetadata, DescribesTheEntryItself) {
  TempDir dir;
  write_bytes(dir.path() / "tool", "#!/bin/sh\n");
  ::chmod((dir.path() / "tool").c_str(), 0755);
  write_bytes(dir.path() / "data", "x");
  ::chmod((dir.path() / "data").c_str(), 0644);
  fs::create_symlink(dir.path() / "tool", dir.path() / "to-tool");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");

  const struct {
    const char* name;
    EntryType type;
    bool executable;
  } cases[] = {
      {"tool", EntryType::File, true},
      {"data", EntryType::File, false},
      {"to-tool", EntryType::Symlink, false},
      {"dangling", EntryType::Symlink, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto meta = link_metadata(dir.path() / c.name);
    ASSERT_TRUE(meta.ok()) << meta.error();
    EXPECT_EQ(meta->type, c.type);
    EXPECT_EQ(meta->executable, c.executable);
    EXPECT_TRUE(exists_no_follow(dir.path() / c.name));
  }
  EXPECT_EQ(metadata(dir.path() / "to-tool")->executable, true) << "followed, it is the tool";
  EXPECT_EQ(metadata(dir.path() / "tool")->volume, metadata(dir.path())->volume);
  EXPECT_FALSE(exists_no_follow(dir.path() / "missing"));
  EXPECT_EQ(link_metadata(dir.path() / "missing").error(),
            "No such file or directory (os error 2)");
}

TEST(RemoveFile, RemovesTheNameOnlyAndAMissingNameIsNoError) {
  TempDir dir;
  write_bytes(dir.path() / "target", "kept");
  fs::create_symlink(dir.path() / "target", dir.path() / "link");
  ASSERT_TRUE(remove_file(dir.path() / "link").ok());
  EXPECT_FALSE(exists_no_follow(dir.path() / "link"));
  EXPECT_EQ(read_file(dir.path() / "target").value(), "kept");
  EXPECT_TRUE(remove_file(dir.path() / "link").ok()) << "already gone";

  fs::create_directory(dir.path() / "folder");
  auto folder = remove_file(dir.path() / "folder");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST(CreateDir, MakesOneFolderOnlyOnce) {
  TempDir dir;
  ASSERT_TRUE(create_dir(dir.path() / "staging").ok());
  EXPECT_TRUE(os::is_directory(dir.path() / "staging"));
  EXPECT_EQ(create_dir(dir.path() / "staging").error(), "File exists (os error 17)");
  EXPECT_EQ(create_dir(dir.path() / "a" / "b").error(), "No such file or directory (os error 2)");
}

TEST(CreateTempDir, EveryCallGetsAFolderOfItsOwn) {
  TempDir dir;
  auto first = create_temp_dir(dir.path(), "orvo-test-");
  auto second = create_temp_dir(dir.path(), "orvo-test-");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(first.value(), second.value());
  EXPECT_TRUE(path_text(first->filename()).starts_with("orvo-test-"));
  EXPECT_TRUE(list_dir(first.value())->entries.empty());
  EXPECT_EQ(create_temp_dir(dir.path() / "missing", "x").error(),
            "No such file or directory (os error 2)");
}

TEST(PrivateFile, IsCreatedOrEmptiedForItsOwnerAndFlushed) {
  TempDir dir;
  const fs::path path = dir.path() / "package.part";
  write_bytes(path, "an older, longer download");
  auto file = create_private_file(path);
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_TRUE(write_all(file.value(), "new").ok());
  ASSERT_TRUE(flush(file.value()).ok());
  EXPECT_EQ(read_file(path).value(), "new");

  ASSERT_TRUE(remove_file(path).ok());
  auto fresh = create_private_file(path);
  ASSERT_TRUE(fresh.ok());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ReadSome, ReadsInPiecesToTheEnd) {
  TempDir dir;
  write_bytes(dir.path() / "file", "0123456789");
  auto file = open_read(dir.path() / "file");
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
  EXPECT_EQ(open_read(dir.path() / "missing").error(), "No such file or directory (os error 2)");
}

TEST(OpenForFlush, RefusesALink) {
  TempDir dir;
  write_bytes(dir.path() / "file", "x");
  fs::create_symlink(dir.path() / "file", dir.path() / "link");
  EXPECT_TRUE(open_for_flush(dir.path() / "file").ok());
  EXPECT_TRUE(open_for_flush(dir.path()).ok()) << "a folder is flushed too";
  auto link = open_for_flush(dir.path() / "link");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), "Too many levels of symbolic links (os error 40)");
}

TEST(WritableDir, NamesWhyNot) {
  TempDir dir;
  EXPECT_TRUE(check_writable_dir(dir.path()).ok());
  EXPECT_EQ(check_writable_dir(dir.path() / "missing").error(),
            "No such file or directory (os error 2)");
}

TEST(PathList, PosixRuleWithColons) {
  const struct {
    const char* folder;
    std::optional<std::string> inherited;
    std::optional<std::string> expected;
  } cases[] = {
      {"/opt/node", std::string("/usr/bin:/bin"), std::string("/opt/node:/usr/bin:/bin")},
      {"/opt/node", std::nullopt, std::string("/opt/node")},
      {"/opt/node", std::string(""), std::string("/opt/node")},
      {"/opt/a:b", std::string("/usr/bin"), std::nullopt},
      {"", std::string("/usr/bin"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prepend_path_list(c.folder, c.inherited), c.expected) << c.folder;
  }
}

TEST(ExecutableFileName, HasNoSuffixHere) {
  EXPECT_EQ(executable_file_name("node"), "node");
}

}  // namespace
}  // namespace orvo::platform::os
