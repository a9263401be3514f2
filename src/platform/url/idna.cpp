#include "platform/url/idna.hpp"

#include <string>

#include "platform/url/uts46.hpp"

namespace orvo::platform::url {
namespace {

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// ASCII input without any "xn--" label maps to its lower-case form: every ASCII
// code point is valid or mapped to lower case, and no bidi or joiner rule applies.
bool ascii_fast_path(std::string_view domain) {
  size_t label_start = 0;
  for (size_t i = 0; i < domain.size(); ++i) {
    if (static_cast<unsigned char>(domain[i]) >= 0x80) return false;
    if (i == label_start && starts_with_ace_prefix(domain.substr(i))) return false;
    if (domain[i] == '.') label_start = i + 1;
  }
  return true;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  if (ascii_fast_path(domain)) {
    std::string out(domain);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
  }
  return detail::uts46_to_ascii(domain);
}

}  // namespace orvo::platform::url
