#include "platform/os/windows/verbatim_path.hpp"

#include <array>

#include "platform/text.hpp"

namespace orvo::platform::os::windows {
namespace {

constexpr std::size_t kMaxNameUnits = 255;
constexpr std::size_t kMaxPathUnits = 260;

constexpr std::array<std::string_view, 22> kReservedNames = {
    "AUX",  "NUL",  "PRN",  "CON",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// UTF-16 code units of valid UTF-8 text: four-byte sequences need two.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) units += 1;  // a lead byte starts one character
    if (c >= 0xF0) units += 1;           // a surrogate pair
  }
  return units;
}

// The name without its last extension; a leading point alone is no extension.
std::string_view file_stem(std::string_view name) {
  if (name == "..") return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool is_reserved_stem(std::string_view name) {
  std::string_view stem = file_stem(name);
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  for (std::string_view reserved : kReservedNames) {
    if (stem.size() != reserved.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < stem.size() && same; ++i)
      same = ascii_upper(stem[i]) == reserved[i];
    if (same) return true;
  }
  return false;
}

bool is_plain_name(std::string_view name) {
  if (name == "." || name == "..") return false;
  if (!is_valid_utf8(name)) return false;
  if (utf16_length(name) > kMaxNameUnits) return false;
  for (unsigned char c : name) {
    if (c < 0x20) return false;
    if (std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  if (name.back() == ' ' || name.back() == '.') return false;
  return !is_reserved_stem(name);
}

}  // namespace

bool is_verbatim_disk_path(std::string_view path) {
  return path.size() >= 6 && path.substr(0, 4) == "\\\\?\\" && is_ascii_letter(path[4]) &&
         path[5] == ':';
}

std::string strip_verbatim_prefix(std::string_view path) {
  if (!is_verbatim_disk_path(path)) return std::string(path);
  // Without a root, "C:name" would be relative to the drive's current folder.
  if (path.size() < 7 || path[6] != '\\') return std::string(path);
  if (!is_valid_utf8(path) || utf16_length(path) > kMaxPathUnits) return std::string(path);
  std::string_view rest = path.substr(7);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('\\');
    const std::string_view name = rest.substr(0, slash);
    // Repeated separators make empty pieces, which name nothing.
    if (!name.empty() && !is_plain_name(name)) return std::string(path);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(path.substr(4));
}

std::string join_path(std::string_view folder, std::string_view part) {
  const bool verbatim = folder.starts_with("\\\\?\\");
  std::string joined(folder);
  const bool ends_with_separator =
      !joined.empty() && (joined.back() == '\\' || (!verbatim && joined.back() == '/'));
  if (!joined.empty() && !ends_with_separator) joined += '\\';
  for (char c : part) joined += (verbatim && c == '/') ? '\\' : c;
  return joined;
}

}  // namespace orvo::platform::os::windows
