#include "platform/components/download/download_name.hpp"

namespace orvo::platform::components {
namespace {

constexpr std::string_view kEmptyName = "download";
constexpr std::string_view kPartialSuffix = ".part";
// Room the engine may take for a temporary suffix of its own.
constexpr std::size_t kEngineSuffixRoom = 16;
// An extension longer than this is part of the name, not a type.
constexpr std::size_t kMaxExtensionBytes = 32;
constexpr unsigned kMaxNumber = 9999;

// The length of the well-formed UTF-8 sequence at the start of text, 0 when
// it is not one (a stray continuation byte, an overlong or cut sequence, a
// surrogate or a code point past U+10FFFF).
std::size_t sequence_length(std::string_view text, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool is_control(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// Where the extension starts (its dot), or npos when the name has none to keep.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) {
    return std::string_view::npos;
  }
  return dot;
}

// stem + extra + extension within the limit, the stem cut to make room.
std::string fit(std::string_view name, std::string_view extra, std::size_t limit) {
  const std::size_t dot = extension_start(name);
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  const std::size_t tail = extra.size() + extension.size();
  std::string out;
  if (tail >= limit) {
    // Too long an extension for any stem: the whole text is cut instead.
    out.append(cut_utf8(name, limit - extra.size()));
    out.append(extra);
    return out;
  }
  out.append(cut_utf8(stem, limit - tail));
  out.append(extra);
  out.append(extension);
  return out;
}

}  // namespace

std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back over continuation bytes to the start of the sequence that is cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
  return text.substr(0, end);
}

std::string safe_download_name(std::string_view suggested) {
  std::string clean;
  clean.reserve(suggested.size());
  while (!suggested.empty()) {
    char32_t code = 0;
    const std::size_t length = sequence_length(suggested, code);
    if (length == 0) {
      clean += '_';
      suggested.remove_prefix(1);
      continue;
    }
    if (is_control(code) || code == '/' || code == '\\') {
      clean += '_';
    } else {
      clean.append(suggested.substr(0, length));
    }
    suggested.remove_prefix(length);
  }
  const std::size_t first = clean.find_first_not_of('.');
  clean.erase(0, first == std::string::npos ? clean.size() : first);
  if (clean.empty()) return std::string(kEmptyName);
  if (clean.size() <= kMaxFileNameBytes) return clean;
  return fit(clean, "", kMaxFileNameBytes);
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  return fit(name, " (" + std::to_string(n) + ")", kMaxFileNameBytes);
}

std::string partial_download_name(std::string_view name) {
  std::string out(cut_utf8(name, kMaxFileNameBytes - kPartialSuffix.size() - kEngineSuffixRoom));
  out.append(kPartialSuffix);
  return out;
}

std::optional<std::string> free_download_name(
    std::string_view name, const std::function<bool(const std::string&)>& taken) {
  std::string candidate(name);
  for (unsigned n = 1; taken(candidate); ++n) {
    if (n > kMaxNumber) return std::nullopt;
    candidate = numbered_download_name(name, n);
  }
  return candidate;
}

}  // namespace orvo::platform::components
