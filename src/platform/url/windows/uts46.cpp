// The UTS #46 step through the system's own IDN conversion (IdnToAscii), which
// stands in for ICU in the Windows build: Windows ships no ICU that a program
// may link, and none is built for mingw-w64.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/url/uts46.hpp"

namespace orvo::platform::url::detail {
namespace {

// nullopt when the text is not valid UTF-8.
std::optional<std::wstring> widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), n) != n) {
    return std::nullopt;
  }
  return out;
}

bool is_ace_label(std::wstring_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == L'x' && (label[1] | 0x20) == L'n' &&
         label[2] == L'-' && label[3] == L'-';
}

std::optional<std::wstring> to_ascii(std::wstring_view text) {
  const int size = static_cast<int>(text.size());
  const int n = ::IdnToAscii(0, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (::IdnToAscii(0, text.data(), size, out.data(), n) != n) return std::nullopt;
  return out;
}

std::optional<std::wstring> to_unicode(std::wstring_view text) {
  const int size = static_cast<int>(text.size());
  const int n = ::IdnToUnicode(0, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (::IdnToUnicode(0, text.data(), size, out.data(), n) != n) return std::nullopt;
  return out;
}

bool equal_ignoring_ascii_case(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// An "xn--" label must decode, and what it decodes to must map back to the
// same label: the conversion passes a label that is already ASCII through
// without looking at what it encodes.
bool ace_label_valid(std::wstring_view label) {
  if (!is_ace_label(label)) return true;
  const auto decoded = to_unicode(label);
  if (!decoded) return false;
  const auto encoded = to_ascii(*decoded);
  return encoded && equal_ignoring_ascii_case(*encoded, label);
}

// The full stops that UTS #46 maps to ".": the domain is split on them first,
// because the conversion refuses empty labels, which the URL rules allow.
bool is_full_stop(wchar_t c) {
  return c == L'.' || c == L'\x3002' || c == L'\xFF0E' || c == L'\xFF61';
}

// One label between full stops; its mapping may hold full stops of its own
// (U+2488 maps to "1."), so every label of the answer is checked.
std::optional<std::wstring> label_to_ascii(std::wstring_view label) {
  if (label.empty()) return std::wstring();
  auto ascii = to_ascii(label);
  if (!ascii) return std::nullopt;
  size_t start = 0;
  while (start <= ascii->size()) {
    size_t end = ascii->find(L'.', start);
    if (end == std::wstring::npos) end = ascii->size();
    if (!ace_label_valid(std::wstring_view(*ascii).substr(start, end - start))) return std::nullopt;
    start = end + 1;
  }
  return ascii;
}

}  // namespace

Result<std::string> uts46_to_ascii(std::string_view domain) {
  const auto widened = widen(domain);
  if (!widened || widened->empty()) return Err{kIdnaError};
  const std::wstring& wide = *widened;
  std::string out;
  size_t start = 0;
  while (start <= wide.size()) {
    size_t end = start;
    while (end < wide.size() && !is_full_stop(wide[end])) ++end;
    const auto ascii = label_to_ascii(std::wstring_view(wide).substr(start, end - start));
    if (!ascii) return Err{kIdnaError};
    for (wchar_t c : *ascii) {
      if (c >= 0x80) return Err{kIdnaError};
      out += static_cast<char>(c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c);
    }
    if (end < wide.size()) out += '.';
    start = end + 1;
  }
  return out;
}

}  // namespace orvo::platform::url::detail
