#pragma once
// Material for the updater's tests, made at test time with the real tools:
// minisign keys and signatures, and .tar.gz bundles with any entry a test
// needs (including the hostile ones).

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace orvo::test_support {

// Runs a shell command; throws when it fails.
inline void run_command(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The base64 text of a file, as the build configures a key.
inline std::string base64_of(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63],
            kAlphabet[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

struct MinisignKey {
  std::filesystem::path public_file, secret_file;
  std::string configured() const { return base64_of(read_file(public_file)); }
};

// A fresh unencrypted key pair in the folder (minisign -G -W).
inline MinisignKey make_minisign_key(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  MinisignKey key{folder / "minisign.pub", folder / "minisign.key"};
  run_command("minisign -G -W -f -p " + shell_quote(key.public_file) + " -s " +
              shell_quote(key.secret_file) + " >/dev/null 2>&1 </dev/null");
  return key;
}

// The .minisig text of the file signed with the key and trusted comment.
inline std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file,
                                 const std::string& trusted_comment, bool legacy = false) {
  const std::filesystem::path signature = file.string() + ".minisig";
  run_command(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
              shell_quote(key.secret_file) + " -t " + shell_quote(trusted_comment) + " -x " +
              shell_quote(signature) + " -m " + shell_quote(file) + " >/dev/null 2>&1 </dev/null");
  return read_file(signature);
}

struct TarEntry {
  enum class Kind { File, Folder, Symlink, Hardlink };
  std::string name;
  Kind kind = Kind::File;
  std::string content;  // File: the bytes; Symlink / Hardlink: the target
  int mode = 0644;
};

// Writes a gzip-compressed pax archive of the entries, as given.
inline void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries) {
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  if (archive_write_open_filename(out, path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error("cannot write " + path.string());
  }
  for (const TarEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
    switch (item.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case TarEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.content.c_str());
        break;
    }
    archive_write_header(out, entry);
    if (item.kind == TarEntry::Kind::File && !item.content.empty()) {
      archive_write_data(out, item.content.data(), item.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
}

// The entries of a good bundle "orvo/" of that version.
inline std::vector<TarEntry> bundle_entries(const std::string& version,
                                            const std::string& marker = "new") {
  return {{"orvo/", TarEntry::Kind::Folder, "", 0755},
          {"orvo/orvo", TarEntry::Kind::File, "#!/bin/sh\necho " + marker + "\n", 0755},
          {"orvo/VERSION", TarEntry::Kind::File, version + "\n", 0644},
          {"orvo/resources/", TarEntry::Kind::Folder, "", 0755},
          {"orvo/resources/server.cjs", TarEntry::Kind::File, "// " + marker + "\n", 0644}};
}

}  // namespace orvo::test_support
