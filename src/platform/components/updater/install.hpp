#pragma once
// Replacing the installed bundle folder with a new one, in place.
//
// Next to the bundle folder <dir>: <dir>.next (the new tree while it is
// extracted; after the swap, the old tree until it is rotated),
// <dir>.previous (the one previous generation kept) and <dir>.discard (a
// generation being removed). The installed folder itself only ever changes
// by one exchange with the new tree (os::exchange), so it is never
// half-written.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orvo::platform::components::updater {

// The file of a bundle that names its version.
inline constexpr const char* kVersionFile = "VERSION";

struct InstallLayout {
  std::filesystem::path dir;    // the bundle folder the executable runs from
  std::string executable_name;  // its file name inside the folder

  std::filesystem::path executable() const { return dir / executable_name; }
  std::filesystem::path next() const { return sibling(".next"); }
  std::filesystem::path previous() const { return sibling(".previous"); }
  std::filesystem::path discard() const { return sibling(".discard"); }

 private:
  std::filesystem::path sibling(const char* suffix) const {
    return dir.parent_path() / (dir.filename().string() + suffix);
  }
};

// The layout of the executable at this path (absolute, links resolved: the
// program records its own from /proc/self/exe at start, since after a swap
// /proc/self/exe names the old tree).
InstallLayout layout_of_executable(const std::filesystem::path& executable);

struct InstallPolicy {
  // Where dpkg lists the files of every installed package (<name>.list).
  std::filesystem::path dpkg_info_dir = "/var/lib/dpkg/info";
};

// Whether this folder may be updated in place; Err says why not: a folder
// of a Debian package, a parent folder we cannot write, a folder that is a
// mount point (the exchange cannot cross file systems) or a folder that is
// not an installed bundle (no VERSION file). Touches nothing.
Result<void> check_installable(const InstallLayout& layout, const InstallPolicy& policy);

// Extracts the .tar.gz into the staging folder (which must not exist):
// regular files and folders only, the archive's one top folder stripped,
// no absolute names, no "..", no links. Err leaves the staging folder to the
// caller to remove.
Result<void> extract_bundle(const std::filesystem::path& archive,
                            const std::filesystem::path& staging);

// The extracted tree holds the executable (a regular file with execute
// permission) and a VERSION file saying version.
Result<void> check_bundle(const std::filesystem::path& tree, std::string_view executable_name,
                          std::string_view version);

// The whole install: extract into <dir>.next, check it, flush it to disk,
// exchange it with <dir>, keep the old tree as <dir>.previous. Every
// failure before the exchange removes <dir>.next and leaves <dir> as it
// was; a <dir>.next that exists already is left alone and refused. Err:
// "cannot install the update: <what>", a write failure with the operating
// system's reason.
Result<void> install_bundle(const InstallLayout& layout, const std::filesystem::path& archive,
                            std::string_view version);

// At start: finishes or removes what an interrupted install left. <dir>.discard
// goes; <dir>.next goes unless its VERSION is older than <dir>'s (the old tree
// of a finished exchange), which then becomes <dir>.previous.
void clean_leftovers(const InstallLayout& layout);

}  // namespace orvo::platform::components::updater
