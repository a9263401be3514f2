/*
 * Compiles a URL pattern into one list of literal pieces per URL component and tests URLs against
 * those lists. Parsing walks the text once from scheme to fragment: `find_unescaped` marks where a
 * component ends, `split_component` cuts it at its wildcards, and the pieces are then brought to
 * the form in which a parsed URL holds that component. Matching is therefore plain byte
 * comparison, and a URL is accepted only when all eight components match. A component left out of
 * the pattern becomes a wildcard or a literal empty text, depending on which one it is.
 */
#include "platform/url/url_pattern.hpp"

#include "platform/url/host.hpp"
#include "platform/url/percent_encode.hpp"
#include "platform/url/url.hpp"

namespace orvo::platform::url {
namespace {

constexpr const char* kInvalid = "invalid URL pattern";
constexpr const char* kUnsupported = "unsupported URL pattern syntax";

// Finds the first of `stops` outside an escape, or the end.
size_t find_unescaped(std::string_view s, std::string_view stops, size_t from = 0) {
  // A backslash hides the character after it. The end is reported as `s.size()`, so callers must
  // compare with the size before they index.
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (stops.find(s[i]) != std::string_view::npos) return i;
  }
  return s.size();
}

// Splits a component's pattern text at its wildcards, resolving escapes. Group
// syntax and modifiers are refused rather than read as literal text.
Result<std::vector<std::string>> split_component(std::string_view text, bool in_path) {
  // There is one piece more than there are wildcards: "a*b" gives {"a", "b"}, "*" gives {"", ""},
  // and empty text gives {""}, a literal that matches only empty text.
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 == text.size()) return Err{kInvalid};
      pieces.back() += text[++i];
    } else if (c == '*') {
      // `*` followed by a modifier or another `*` is refused here, so no empty piece can arise
      // between two wildcards.
      if (i + 1 < text.size() && (text[i + 1] == '?' || text[i + 1] == '+' || text[i + 1] == '*')) {
        return Err{kUnsupported};
      }
      pieces.emplace_back();
    } else if (c == '(' || c == ')' || c == '{' || c == '}' || c == '+' || c == '?' ||
               (in_path && c == ':')) {
      return Err{kUnsupported};
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

void lower_ascii(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

std::string encode(std::string_view s, EncodeSet set) {
  std::string out;
  percent_encode_append(out, s, set);
  return out;
}

}  // namespace

bool UrlPattern::Component::matches(std::string_view text) const {
  if (pieces.size() == 1) return text == pieces[0];
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  // Keeps prefix and suffix from sharing characters: for "ab*ba" the text "aba" has 3 characters
  // where 4 are needed, so it fails although it both starts and ends correctly.
  if (text.size() < first.size() + last.size()) return false;
  if (text.substr(0, first.size()) != first) return false;
  if (text.substr(text.size() - last.size()) != last) return false;
  // The middle pieces, each at its earliest place: earliest is never worse for a
  // pattern whose only wildcard is `*`.
  size_t pos = first.size();
  // The middle pieces must end before the suffix begins. The size check above guarantees that
  // `pos` starts no later than `limit`.
  const size_t limit = text.size() - last.size();
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    const size_t found = text.substr(0, limit).find(pieces[i], pos);
    if (found == std::string_view::npos) return false;
    pos = found + pieces[i].size();
  }
  return true;
}

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  UrlPattern out;
  out.username_ = out.password_ = out.search_ = out.hash_ = wildcard();

  // Stopping at `/`, `?` and `#` as well keeps a colon further on, as in "/a:b", from being taken
  // for the end of a scheme.
  const size_t colon = find_unescaped(pattern, ":/?#");
  if (colon == 0 || colon == pattern.size() || pattern[colon] != ':') return Err{kInvalid};
  auto protocol = split_component(pattern.substr(0, colon), false);
  if (!protocol) return Err{protocol.error()};
  // An empty first piece means the protocol starts with `*`; the letter 'a' then stands in so that
  // the check on the first character passes.
  const char first = protocol->front().empty() ? 'a' : protocol->front()[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return Err{kInvalid};
  for (auto& piece : *protocol) {
    lower_ascii(piece);
    for (char c : piece) {
      // A `+` gets this far only when written `\+`, since `split_component` refuses a bare one.
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) {
        return Err{kInvalid};
      }
    }
  }
  out.protocol_.pieces = std::move(*protocol);
  // A protocol with a wildcard counts as not special, even "http*". This decides the treatment of
  // an empty host, the host parsing and the encoding of the query.
  const bool special = out.protocol_.literal() && is_special_scheme(out.protocol_.pieces[0]);

  std::string_view rest = pattern.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return Err{kUnsupported};
  rest.remove_prefix(2);

  // Authority: [username[:password]@]hostname[:port]
  const size_t authority_end = find_unescaped(rest, "/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);
  // The last `@` ends the userinfo, so earlier ones belong to it.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const size_t pw = find_unescaped(userinfo, ":");
    auto user = split_component(userinfo.substr(0, pw), false);
    if (!user) return Err{user.error()};
    for (auto& piece : *user) piece = encode(piece, EncodeSet::kUserinfo);
    out.username_.pieces = std::move(*user);
    // Without a colon the password stays a wildcard: "user@" accepts any password, while "user:@"
    // demands an empty one.
    if (pw < userinfo.size()) {
      auto pass = split_component(userinfo.substr(pw + 1), false);
      if (!pass) return Err{pass.error()};
      for (auto& piece : *pass) piece = encode(piece, EncodeSet::kUserinfo);
      out.password_.pieces = std::move(*pass);
    }
    authority.remove_prefix(at + 1);
  }
  size_t host_end = 0;
  // Colons inside a bracketed address do not start a port: for "[::1]:80" `host_end` becomes 5,
  // the index of the colon after the bracket.
  if (!authority.empty() && authority[0] == '[') {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos) return Err{kInvalid};
    ++host_end;
  } else {
    host_end = find_unescaped(authority, ":");
  }
  auto hostname = split_component(authority.substr(0, host_end), false);
  if (!hostname) return Err{hostname.error()};
  if (hostname->size() == 1) {
    // A literal host is compared in the form the URL parser gives it.
    if (hostname->front().empty()) {
      if (special) return Err{kInvalid};
    } else {
      auto canonical = parse_host(hostname->front(), !special);
      if (!canonical) return Err{kInvalid};
      hostname->front() = std::move(*canonical);
    }
  } else {
    // Fragments of a host cannot be parsed as a host, so they are only lower-cased.
    // "*.Example.com" becomes {"", ".example.com"}, which matches "a.example.com" but not
    // "example.com".
    for (auto& piece : *hostname) lower_ascii(piece);
  }
  out.hostname_.pieces = std::move(*hostname);

  // Stays empty without a port, giving a literal that matches only URLs whose `port()` is absent.
  std::string_view port_text;
  if (host_end < authority.size()) {
    if (authority[host_end] != ':') return Err{kInvalid};
    port_text = authority.substr(host_end + 1);
  }
  auto port = split_component(port_text, false);
  if (!port) return Err{port.error()};
  for (const auto& piece : *port) {
    for (char c : piece) {
      if (c < '0' || c > '9') return Err{kInvalid};
    }
  }
  if (port->size() == 1 && !port->front().empty()) {
    auto parsed = url::parse("http://h:" + port->front() + "/");
    if (!parsed) return Err{kInvalid};
    const auto def = out.protocol_.literal() ? default_port(out.protocol_.pieces[0]) : std::nullopt;
    const uint16_t value = parsed->port().value_or(80);  // 80 is elided for http
    port->front() = def && *def == value ? "" : std::to_string(value);
  }
  out.port_.pieces = std::move(*port);

  const size_t path_end = find_unescaped(rest, "?#");
  const std::string_view path_text = rest.substr(0, path_end);
  if (path_text.empty() || path_text == "/") {
    out.pathname_ = wildcard();
  } else {
    auto path = split_component(path_text, true);
    if (!path) return Err{path.error()};
    // Encoding comes after splitting, so that wildcards and escapes are already resolved and only
    // literal text is encoded.
    for (auto& piece : *path) piece = encode(piece, EncodeSet::kPath);
    out.pathname_.pieces = std::move(*path);
  }
  rest.remove_prefix(path_end);

  if (!rest.empty() && rest[0] == '?') {
    const size_t search_end = find_unescaped(rest, "#");
    // The leading `?` is left out, as `Url::query()` holds none: for "?a=1#x" `search_end` is 4
    // and the text is "a=1".
    auto search = split_component(rest.substr(1, search_end - 1), false);
    if (!search) return Err{search.error()};
    for (auto& piece : *search) {
      piece = encode(piece, special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
    }
    out.search_.pieces = std::move(*search);
    rest.remove_prefix(search_end);
  }
  if (!rest.empty() && rest[0] == '#') {
    auto hash = split_component(rest.substr(1), false);
    if (!hash) return Err{hash.error()};
    for (auto& piece : *hash) piece = encode(piece, EncodeSet::kFragment);
    out.hash_.pieces = std::move(*hash);
  }
  return out;
}

bool UrlPattern::matches(const Url& url) const {
  // An absent port, query or fragment is compared as empty text, so a pattern ending in a bare "?"
  // accepts both a missing and an empty query.
  const std::string port = url.port() ? std::to_string(*url.port()) : std::string();
  return protocol_.matches(url.scheme()) && username_.matches(url.username()) &&
         password_.matches(url.password()) && hostname_.matches(url.hostname()) &&
         port_.matches(port) && pathname_.matches(url.pathname()) &&
         search_.matches(url.query().value_or(std::string())) &&
         hash_.matches(url.fragment().value_or(std::string()));
}

bool UrlPattern::matches(std::string_view url_text) const {
  // The qualifier is needed: inside the class a plain `parse` would name the static member that
  // reads patterns.
  auto url = url::parse(url_text);
  return url && matches(*url);
}

}  // namespace orvo::platform::url
