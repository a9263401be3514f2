#include "platform/components/updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/components/updater/semver.hpp"
#include "platform/os/error.hpp"
#include "platform/os/fs.hpp"
#include "platform/text.hpp"

namespace orvo::platform::components::updater {
namespace {

constexpr const char* kCannotInstall = "cannot install the update: ";

std::string os_text(const std::string& what, const std::filesystem::path& path,
                    const std::string& error) {
  return "cannot " + what + " " + path.string() + ": " + error;
}

using os::exists_no_follow;

// Any line of a dpkg file list equal to one of the paths.
bool listed_by_dpkg(const std::filesystem::path& info_dir, const std::filesystem::path& dir,
                    const std::filesystem::path& executable) {
  auto listing = os::list_dir(info_dir);
  if (!listing) return false;
  const std::string dir_line = "\n" + dir.string() + "\n";
  const std::string exe_line = "\n" + executable.string() + "\n";
  for (const os::DirEntry& entry : listing->entries) {
    if (!entry.name.ends_with(".list")) continue;
    auto text = os::read_file(entry.path);
    if (!text) continue;
    const std::string lines = "\n" + *text + (text->ends_with('\n') ? "" : "\n");
    if (lines.find(dir_line) != std::string::npos || lines.find(exe_line) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string bundle_version(const std::filesystem::path& tree) {
  auto text = os::read_file(tree / kVersionFile);
  if (!text) return {};
  return std::string(trim_unicode_whitespace(*text));
}

// The archive's name with its top folder taken off; Err for a name that
// could leave the staging folder.
Result<std::string> stripped_name(std::string_view name, std::string& top) {
  if (name.empty() || name.front() == '/')
    return Err{"the archive holds an absolute name " + std::string(name)};
  while (name.starts_with("./")) name.remove_prefix(2);
  const std::size_t slash = name.find('/');
  const std::string_view first = name.substr(0, slash);
  if (first.empty() || first == "." || first == "..") {
    return Err{"the archive's entry " + std::string(name) + " is not inside one top folder"};
  }
  if (top.empty()) top = std::string(first);
  if (first != top) return Err{"the archive has more than one top folder"};
  std::string_view rest =
      slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
  std::string cleaned;
  while (!rest.empty()) {
    const std::size_t next = rest.find('/');
    const std::string_view part = rest.substr(0, next);
    if (part == "..") return Err{"the archive's entry " + std::string(name) + " goes up with .."};
    if (!part.empty() && part != ".") {
      if (!cleaned.empty()) cleaned += '/';
      cleaned += part;
    }
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return cleaned;
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Why libarchive could not write: the operating system's reason when it had
// one (a full disk, a read-only file system), else libarchive's own text.
std::string write_failure(archive* out) {
  const int code = archive_errno(out);
  if (code > 0) return os::os_error_text(code);
  const char* text = archive_error_string(out);
  return text != nullptr ? text : "unknown error";
}

Result<void> copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int read = archive_read_data_block(in, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return {};
    if (read != ARCHIVE_OK)
      return Err{std::string("the archive is damaged: ") + archive_error_string(in)};
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
      return Err{"cannot write the new tree: " + write_failure(out)};
    }
  }
}

// Flushes the entry to the disk; a link is refused, never followed.
Result<void> flush_entry(const std::filesystem::path& path) {
  auto opened = os::open_for_flush(path);
  if (!opened) return Err{os_text("flush", path, opened.error())};
  if (auto flushed = os::flush(opened.value()); !flushed) {
    return Err{os_text("flush", path, flushed.error())};
  }
  return {};
}

// Every file and folder below the tree to the disk (then the tree).
Result<void> flush_tree(const std::filesystem::path& tree) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(tree, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (auto flushed = flush_entry(it->path()); !flushed) return flushed;
  }
  if (error) return Err{"cannot list " + tree.string() + ": " + error.message()};
  auto dir = os::open_dir(tree);
  if (!dir) return Err{os_text("flush", tree, dir.error())};
  if (auto flushed = os::flush(dir.value()); !flushed) {
    return Err{os_text("flush", tree, flushed.error())};
  }
  return {};
}

void flush_folder(const std::filesystem::path& folder) {
  if (auto dir = os::open_dir(folder)) (void)os::flush(dir.value());
}

// The old tree at <dir>.next becomes <dir>.previous; the generation before
// it is removed. Failures here cost only the kept generation.
void rotate_previous(const InstallLayout& layout) {
  if (exists_no_follow(layout.discard())) (void)os::remove_dir_all(layout.discard());
  if (exists_no_follow(layout.previous()) &&
      !os::rename_replace(layout.previous(), layout.discard())) {
    return;
  }
  if (!os::rename_replace(layout.next(), layout.previous())) return;
  flush_folder(layout.dir.parent_path());
  if (exists_no_follow(layout.discard())) (void)os::remove_dir_all(layout.discard());
}

}  // namespace

InstallLayout layout_of_executable(const std::filesystem::path& executable) {
  return InstallLayout{executable.parent_path(), executable.filename().string()};
}

Result<void> check_installable(const InstallLayout& layout, const InstallPolicy& policy) {
  const std::filesystem::path parent = layout.dir.parent_path();
  if (listed_by_dpkg(policy.dpkg_info_dir, layout.dir, layout.executable())) {
    return Err{"this copy of orvo in " + layout.dir.string() +
               " was installed by the system package manager; update it with the package "
               "manager"};
  }
  if (auto writable = os::check_writable_dir(parent); !writable) {
    return Err{"cannot update orvo in " + layout.dir.string() + ": its folder " + parent.string() +
               " is not writable (" + writable.error() + ")"};
  }
  if (!os::is_regular_file(layout.dir / kVersionFile)) {
    return Err{"cannot update orvo in " + layout.dir.string() +
               ": it is not an installed bundle (it has no VERSION file)"};
  }
  auto dir_meta = os::metadata(layout.dir);
  if (!dir_meta) return Err{os_text("read", layout.dir, dir_meta.error())};
  auto parent_meta = os::metadata(parent);
  if (!parent_meta) return Err{os_text("read", parent, parent_meta.error())};
  if (dir_meta->volume != parent_meta->volume) {
    return Err{"cannot update orvo in " + layout.dir.string() +
               ": it is a mount point, so a new tree beside it would be on another file system"};
  }
  return {};
}

Result<void> extract_bundle(const std::filesystem::path& archive_path,
                            const std::filesystem::path& staging) {
  if (auto made = os::create_dir(staging); !made) {
    return Err{os_text("create", staging, made.error())};
  }
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return Err{"libarchive could not start"};
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Our own checks of every name come first; these refuse anything that
  // would still write through a link or above the staging folder.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_TIME);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return Err{std::string("the package is not a readable .tar.gz: ") +
               archive_error_string(in.get())};
  }
  std::string top;
  archive_entry* entry = nullptr;
  while (true) {
    const int next = archive_read_next_header(in.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) {
      return Err{std::string("the package is not a readable .tar.gz: ") +
                 archive_error_string(in.get())};
    }
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    auto stripped = stripped_name(name, top);
    if (!stripped) return Err{stripped.error()};
    const auto type = archive_entry_filetype(entry);
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) != nullptr) {
      return Err{"the archive's entry " + name + " is neither a regular file nor a folder"};
    }
    if (stripped->empty()) {
      if (type != AE_IFDIR) return Err{"the archive's top entry " + name + " is not a folder"};
      continue;  // the top folder itself is the staging folder
    }
    const std::string target = (staging / *stripped).string();
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return Err{"cannot write " + target + ": " + write_failure(out.get())};
    }
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(in.get(), out.get()); !copied) return copied;
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return Err{"cannot write the new tree: " + write_failure(out.get())};
    }
  }
  if (top.empty()) return Err{"the package is empty"};
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return Err{"cannot finish the new tree: " + write_failure(out.get())};
  }
  return {};
}

Result<void> check_bundle(const std::filesystem::path& tree, std::string_view executable_name,
                          std::string_view version) {
  const std::filesystem::path executable = tree / executable_name;
  auto meta = os::link_metadata(executable);
  if (!meta || meta->type != os::EntryType::File || !meta->executable) {
    return Err{"the package has no executable " + std::string(executable_name)};
  }
  if (!os::is_regular_file(tree / kVersionFile)) return Err{"the package has no VERSION file"};
  const std::string found = bundle_version(tree);
  if (found != version) {
    return Err{"the package's VERSION says " + found + ", the manifest " + std::string(version)};
  }
  return {};
}

Result<void> install_bundle(const InstallLayout& layout, const std::filesystem::path& archive,
                            std::string_view version) {
  const std::filesystem::path next = layout.next();
  // A staging folder found now may be another install's: what an earlier
  // run left is recognised and removed only at start (clean_leftovers).
  if (exists_no_follow(next)) {
    return Err{kCannotInstall + next.string() +
               " already exists (what an interrupted install left goes at the next start)"};
  }
  auto staged = [&]() -> Result<void> {
    if (auto extracted = extract_bundle(archive, next); !extracted) return extracted;
    if (auto checked = check_bundle(next, layout.executable_name, version); !checked)
      return checked;
    return flush_tree(next);
  }();
  if (!staged) {
    if (exists_no_follow(next)) (void)os::remove_dir_all(next);
    return Err{kCannotInstall + staged.error()};
  }
  if (auto swapped = os::exchange(next, layout.dir); !swapped) {
    const std::string error = os_text("swap in", layout.dir, swapped.error());
    (void)os::remove_dir_all(next);
    return Err{kCannotInstall + error};
  }
  flush_folder(layout.dir.parent_path());
  rotate_previous(layout);
  return {};
}

void clean_leftovers(const InstallLayout& layout) {
  if (exists_no_follow(layout.discard())) (void)os::remove_dir_all(layout.discard());
  if (!exists_no_follow(layout.next())) return;
  auto staged = parse_version(bundle_version(layout.next()));
  auto installed = parse_version(bundle_version(layout.dir));
  if (staged && installed && compare_versions(*staged, *installed) < 0) {
    rotate_previous(layout);  // the exchange happened; only the rotation is missing
  } else {
    (void)os::remove_dir_all(layout.next());
  }
}

}  // namespace orvo::platform::components::updater
