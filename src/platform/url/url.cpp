/*
 * Turns URL text into normalised parts plus the full href, and derives values such as host and
 * origin from those parts. parse() trims and repairs the text, then Parser::run() walks it with a
 * state machine, filling a Url and borrowing from the base where the text is relative. The loop
 * advances the pointer after each round, so a state that wants the next one to see the same
 * character first steps back by one. serialise() runs last, once the parts are final. A part that
 * is absent differs from one that is empty: an empty query or host still has its delimiter
 * written.
 */
#include "platform/url/url.hpp"

#include "platform/url/host.hpp"
#include "platform/url/percent_encode.hpp"

namespace orvo::platform::url {
namespace {

constexpr const char* kNoBase = "relative URL without a base";
constexpr const char* kBadPort = "invalid port number";
constexpr const char* kEmptyHost = "empty host";

// Takes an int so that the -1 which at() returns past the end can be passed straight in; it fails
// both range tests.
bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
char lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

bool is_c0_or_space(unsigned char c) {
  return c <= 0x20;
}

// Text that is not valid UTF-8 is read as the WHATWG UTF-8 decoder reads it: every
// maximal ill-formed subsequence becomes U+FFFD.
std::string repair_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 8);
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int needed = 0;
    // Bounds for the next continuation byte. The lead bytes below narrow them: E0 and F0 to refuse
    // overlong forms, ED to refuse surrogates, F4 to stay at or below U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes, C0, C1 and F5 upwards cannot start a sequence, so each is
      // replaced on its own.
      out.append(kReplacement, 3);
      ++i;
      continue;
    }
    size_t j = i + 1;
    int seen = 0;
    while (seen < needed && j < in.size()) {
      const auto c = static_cast<unsigned char>(in[j]);
      if (c < lo || c > hi) break;
      // The narrowed bounds hold for the first continuation byte only; later ones have the full
      // range.
      lo = 0x80;
      hi = 0xBF;
      ++j;
      ++seen;
    }
    if (seen == needed) {
      out.append(in.data() + i, j - i);
    } else {
      out.append(kReplacement, 3);
    }
    // A byte that broke the sequence is not consumed but examined again as a possible start: E2 82
    // 41 gives U+FFFD followed by "A".
    i = j;
  }
  return out;
}

// Text is valid exactly when repairing it changes nothing. Pure ASCII is settled by the scan
// alone, without building a string.
bool valid_utf8(std::string_view in) {
  for (unsigned char c : in) {
    if (c >= 0x80) return repair_utf8(in) == in;
  }
  return true;
}

// The encoded form has to be recognised because the path encoder leaves "%2e" untouched. Setting
// bit 0x20 folds "E" to "e".
bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

// The length selects the possible spellings: 2 for "..", 4 for ".%2e" or "%2e.", 6 for "%2e%2e".
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_single_dot(s.substr(1))) ||
             (s[3] == '.' && is_single_dot(s.substr(0, 3)));
    case 6:
      return is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
    default:
      return false;
  }
}

// The "|" spelling is accepted on input; the path state rewrites it to ":" when it stores the
// first segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The letter must be a whole segment: "C:/x" and "C|" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Tells how the character at the pointer is read when a round begins. Several states consume a
// whole run of characters in one round, so a state is not entered once per character.
enum class State {
  kSchemeStart,  // with the scheme state folded in
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

}  // namespace

// The basic URL parser's state machine (without state overrides: nothing here
// edits a URL in place).
class Parser {
 public:
  // Keeps a view of the text and a pointer to the base, so both must outlive run(). An instance
  // serves for one parse, because run() moves its result out.
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  Result<Url> run();

 private:
  // Bytes come back as 0 to 255, so -1 marks the end unambiguously and a zero byte in the text is
  // not mistaken for it.
  int at(ptrdiff_t i) const {
    return i >= 0 && static_cast<size_t>(i) < in_.size()
               ? static_cast<unsigned char>(in_[static_cast<size_t>(i)])
               : -1;
  }
  std::string_view remaining() const {
    const auto next = static_cast<size_t>(p_ + 1);
    return next < in_.size() ? in_.substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    const auto here = static_cast<size_t>(p_);
    return here < in_.size() ? in_.substr(here) : std::string_view();
  }

  void shorten_path();
  // A list path is held as one string in which each segment carries its leading slash. An empty
  // path therefore has no segments, while "/" has one empty segment.
  void push_segment(std::string_view segment) {
    url_.path_ += '/';
    url_.path_ += segment;
  }
  // The first segment of a list path, without its slash.
  static std::string_view first_segment(const std::string& path) {
    // For "/C:/x" the next slash is at 3, so two characters from position 1 are returned: "C:".
    // The result views the argument and lives no longer than it.
    if (path.empty()) return {};
    const size_t next = path.find('/', 1);
    return std::string_view(path).substr(1, next == std::string::npos ? next : next - 1);
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  std::string_view in_;
  const Url* base_;
  Url url_;
  // Signed, because stepping back from the first character, or starting over, leaves it at -1
  // until the loop increments it.
  ptrdiff_t p_ = 0;
};

// Removes the last segment: "/a/b" becomes "/a" and "/a" becomes empty. A file path that is only a
// drive, such as "/C:", is kept, so ".." cannot climb above the drive.
void Parser::shorten_path() {
  std::string& path = url_.path_;
  if (url_.scheme_ == "file" && path.size() == 3 && path[0] == '/' &&
      is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
    return;
  }
  const size_t last = path.rfind('/');
  if (last != std::string::npos) path.resize(last);
}

Result<Url> Parser::run() {
  State state = State::kSchemeStart;
  std::string buffer;
  const auto end = static_cast<ptrdiff_t>(in_.size());

  for (;; ++p_) {
    const int c = at(p_);
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          // The scheme state, in one scan: letters, digits, "+", "-" and "." up to ":".
          ptrdiff_t q = p_ + 1;
          for (int d = at(q); is_alpha(d) || is_digit(d) || d == '+' || d == '-' || d == '.';
               d = at(++q)) {
          }
          // Text such as "a/b" begins like a scheme but has no colon after it. Nothing has been
          // stored in the result yet, so the scan can restart from the first character.
          if (at(q) != ':') {
            state = State::kNoScheme;
            p_ = -1;  // start over without a scheme
            break;
          }
          url_.scheme_.reserve(static_cast<size_t>(q - p_));
          for (ptrdiff_t i = p_; i < q; ++i) url_.scheme_ += lower(at(i));
          p_ = q;
          url_.special_ = is_special_scheme(url_.scheme_);
          // Tested before the other special schemes, since "file" is special too but has its own
          // rules for slashes, hosts and the base.
          if (url_.scheme_ == "file") {
            state = State::kFile;
          } else if (url_.special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url_.special_) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p_ + 1) == '/') {
            state = State::kPathOrAuthority;
            ++p_;
          } else {
            // With no slash after the colon, as in "mailto:a", the rest is one opaque string and
            // is not split into segments.
            url_.opaque_path_ = true;
            state = State::kOpaquePath;
          }
        } else {
          state = State::kNoScheme;
          --p_;
        }
        break;

      case State::kNoScheme:
        // An opaque base has no segments to resolve against, so only a fragment can be added: with
        // base "mailto:a", "#x" works and "b" fails.
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return Err{kNoBase};
        if (base_->opaque_path_ && c == '#') {
          url_.scheme_ = base_->scheme_;
          url_.special_ = base_->special_;
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          url_.fragment_.emplace();
          state = State::kFragment;
        } else if (base_->scheme_ != "file") {
          state = State::kRelative;
          --p_;
        } else {
          state = State::kFile;
          --p_;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p_ + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::kRelative;
          --p_;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p_;
        }
        break;

      case State::kRelative:
        // Both are copied before the test below, because whether a backslash counts as a slash
        // depends on the special flag.
        url_.scheme_ = base_->scheme_;
        url_.special_ = base_->special_;
        if (c == '/' || (url_.special_ && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          // An empty reference stops after these copies and so equals the base without its
          // fragment.
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::kFragment;
          } else if (c != -1) {
            // A new path drops the base's query and last segment: "c" against "/a/b?q" leaves
            // "/a", which the path state turns into "/a/c".
            url_.query_.reset();
            shorten_path();
            state = State::kPath;
            --p_;
          }
        }
        break;

      case State::kRelativeSlash:
        if (url_.special_ && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          copy_authority_from_base();
          state = State::kPath;
          --p_;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p_ + 1) == '/') {
          ++p_;
        } else {
          --p_;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p_;
        }
        break;

      case State::kAuthority: {
        // The authority runs to the first "/", "?" or "#" ("\\" too when special);
        // everything before its last "@" is userinfo, with any earlier "@" encoded.
        ptrdiff_t e = p_;
        for (int d = at(e);
             d != -1 && d != '/' && d != '?' && d != '#' && !(url_.special_ && d == '\\');
             d = at(++e)) {
        }
        const std::string_view authority =
            in_.substr(static_cast<size_t>(p_), static_cast<size_t>(e - p_));
        // The last "@" is the separator: "a@b:c@h" splits at position 5, giving user name "a%40b",
        // password "c" and host "h".
        const size_t at_sign = authority.rfind('@');
        if (at_sign != std::string_view::npos) {
          const std::string_view userinfo = authority.substr(0, at_sign);
          const size_t colon = userinfo.find(':');
          // Without a colon the position is npos, and substr then takes the whole userinfo as the
          // user name.
          percent_encode_append(url_.username_, userinfo.substr(0, colon), EncodeSet::kUserinfo);
          if (colon != std::string_view::npos) {
            percent_encode_append(url_.password_, userinfo.substr(colon + 1), EncodeSet::kUserinfo);
          }
          if (at_sign + 1 == authority.size()) return Err{kEmptyHost};
          p_ += static_cast<ptrdiff_t>(at_sign);  // the host starts after the "@"
        } else {
          --p_;
        }
        state = State::kHost;
        break;
      }

      case State::kHost: {
        ptrdiff_t q = p_;
        bool inside_brackets = false;
        // Colons inside brackets belong to an IPv6 address: in "[::1]:80" the scan stops at the
        // colon after "]".
        for (int d = at(q); d != -1; d = at(++q)) {
          if (d == ':' && !inside_brackets) break;
          if (d == '/' || d == '?' || d == '#' || (url_.special_ && d == '\\')) break;
          if (d == '[') inside_brackets = true;
          if (d == ']') inside_brackets = false;
        }
        const std::string_view text =
            in_.substr(static_cast<size_t>(p_), static_cast<size_t>(q - p_));
        if (at(q) == ':') {
          if (text.empty()) return Err{kEmptyHost};
          state = State::kPort;
          p_ = q;
        } else {
          // Non-special schemes may have an empty host, which is handed on to parse_host as empty
          // text.
          if (url_.special_ && text.empty()) return Err{kEmptyHost};
          state = State::kPathStart;
          p_ = q - 1;
        }
        auto host = parse_host(text, !url_.special_);
        if (!host) return Err{host.error()};
        url_.host_ = std::move(*host);
        break;
      }

      case State::kPort: {
        ptrdiff_t q = p_;
        while (is_digit(at(q))) ++q;
        const int d = at(q);
        if (!(d == -1 || d == '/' || d == '?' || d == '#' || (url_.special_ && d == '\\'))) {
          return Err{kBadPort};
        }
        if (q > p_) {
          // Leading zeros are fine; more than five significant digits never fit.
          ptrdiff_t first = p_;
          while (first + 1 < q && at(first) == '0') ++first;
          // In "00080" the skipped zeros leave two digits. Capping the count at five keeps the sum
          // below at 99999 or less, so it cannot overflow before the range check.
          if (q - first > 5) return Err{kBadPort};
          unsigned value = 0;
          for (ptrdiff_t i = first; i < q; ++i)
            value = value * 10 + static_cast<unsigned>(at(i) - '0');
          if (value > 65535) return Err{kBadPort};
          const auto def = default_port(url_.scheme_);
          if (def && *def == value) {
            url_.port_.reset();
          } else {
            url_.port_ = static_cast<uint16_t>(value);
          }
        }
        state = State::kPathStart;
        p_ = q - 1;
        break;
      }

      case State::kFile:
        url_.scheme_ = "file";
        url_.special_ = true;
        url_.host_.emplace();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::kFragment;
          } else if (c != -1) {
            url_.query_.reset();
            // A reference that starts with its own drive replaces the base path entirely: "D:/b"
            // against "/C:/a" gives "/D:/b", not "/C:/D:/b".
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::kPath;
            --p_;
          }
        } else {
          state = State::kPath;
          --p_;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            const std::string_view first = first_segment(base_->path_);
            if (!starts_with_windows_drive_letter(from_pointer()) &&
                is_normalized_windows_drive_letter(first)) {
              push_segment(first);
            }
          }
          state = State::kPath;
          --p_;
        }
        break;

      case State::kFileHost:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          // The delimiter is left for the next state, which has to act on it.
          --p_;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter quirk: the buffer is kept and becomes the first segment.
            state = State::kPath;
          } else if (buffer.empty()) {
            url_.host_.emplace();
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return Err{host.error()};
            if (*host == "localhost") host->clear();
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (url_.special_) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query_.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::kFragment;
        } else if (c != -1) {
          state = State::kPath;
          if (c != '/') --p_;
        }
        break;

      case State::kPath:
        if (c == -1 || c == '/' || (url_.special_ && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url_.special_ && c == '\\');
          // After "/a/b", ".." followed by a slash leaves "/a" for the next segment to extend. At
          // the end of the path an empty segment is added, so "/a/b/.." becomes "/a/" and keeps
          // its trailing slash.
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) push_segment("");
          } else if (is_single_dot(buffer)) {
            if (!slash) push_segment("");
          } else {
            // Only the first segment of a file path can be a drive: "/C|/x" becomes "/C:/x", while
            // a later "C|" stays as written.
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            push_segment(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url_.query_.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::kFragment;
          }
        } else {
          // Take the whole run up to the next delimiter at once.
          ptrdiff_t q = p_;
          while (q < end) {
            const int d = at(q);
            if (d == '/' || d == '?' || d == '#' || (url_.special_ && d == '\\')) break;
            ++q;
          }
          // Encoding ahead of the dot tests is harmless, as neither "." nor "%" is in the path
          // set. The pointer stops on the last character of the run, so the next round meets the
          // delimiter or the end.
          percent_encode_append(buffer,
                                in_.substr(static_cast<size_t>(p_), static_cast<size_t>(q - p_)),
                                EncodeSet::kPath);
          p_ = q - 1;
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url_.query_.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::kFragment;
        } else if (c != -1) {
          ptrdiff_t q = p_;
          while (q < end && at(q) != '?' && at(q) != '#') ++q;
          // Opaque paths get the smallest encode set, so inner spaces and quotes remain readable.
          percent_encode_append(url_.path_,
                                in_.substr(static_cast<size_t>(p_), static_cast<size_t>(q - p_)),
                                EncodeSet::kC0Control);
          p_ = q - 1;
        }
        break;

      case State::kQuery: {
        ptrdiff_t q = p_;
        while (q < end && at(q) != '#') ++q;
        // Special schemes also encode the apostrophe, as "%27"; others leave it.
        percent_encode_append(*url_.query_,
                              in_.substr(static_cast<size_t>(p_), static_cast<size_t>(q - p_)),
                              url_.special_ ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        // On a "#" the loop's increment steps over it into the fragment; otherwise the pointer is
        // at the end and the loop stops.
        p_ = q;
        if (q < end) {
          url_.fragment_.emplace();
          state = State::kFragment;
        }
        break;
      }

      case State::kFragment:
        if (c != -1) {
          // Takes everything left, including any further "?" or "#", neither of which is a
          // delimiter here.
          percent_encode_append(*url_.fragment_, in_.substr(static_cast<size_t>(p_)),
                                EncodeSet::kFragment);
          p_ = end;
        }
        break;
    }
    // A round that looked at the end of input is the last one.
    if (p_ >= end) break;
  }
  url_.serialise();
  return std::move(url_);
}

// Rebuilds href_ from the other fields, so it has to run again after any of them changes.
void Url::serialise() {
  href_.clear();
  href_.reserve(scheme_.size() + username_.size() + password_.size() + (host_ ? host_->size() : 0) +
                path_.size() + (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) +
                16);
  href_ += scheme_;
  href_ += ':';
  if (host_) {
    href_ += "//";
    // A password alone is enough to write the userinfo: an empty user name with password "p" gives
    // ":p@".
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) {
        href_ += ':';
        href_ += password_;
      }
      href_ += '@';
    }
    href_ += *host_;
    if (port_) {
      href_ += ':';
      href_ += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without the "/." a path starting with an empty segment would read as a host.
    href_ += "/.";
  }
  href_ += path_;
  if (query_) {
    href_ += '?';
    href_ += *query_;
  }
  if (fragment_) {
    href_ += '#';
    href_ += *fragment_;
  }
}

// The port appears only when it differs from the scheme's default, because parsing stores a
// default one as absent.
std::string Url::host() const {
  if (!host_) return {};
  if (!port_) return *host_;
  return *host_ + ':' + std::to_string(*port_);
}

std::optional<uint16_t> Url::effective_port() const {
  if (port_) return port_;
  return default_port(scheme_);
}

// An absent query and an empty one both give an empty string here, although href_ keeps the lone
// "?" of the latter.
std::string Url::search() const {
  if (!query_ || query_->empty()) return {};
  return '?' + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return '#' + *fragment_;
}

// Gives scheme, host and any non-default port, leaving out the userinfo. File URLs and non-special
// schemes other than "blob" yield the string "null".
std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL's origin is that of the URL in its path, for http and https only.
    auto inner = url::parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (special_ && scheme_ != "file") {
    std::string out = scheme_ + "://" + host_.value_or(std::string());
    if (port_) out += ':' + std::to_string(*port_);
    return out;
  }
  return "null";
}

// "file" is special but has no port, so it falls through to nullopt like an unknown scheme.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Compares exactly, so the scheme must already be in lower case, as the parser stores it.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

Result<Url> parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front()))) {
    input.remove_prefix(1);
  }
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back()))) {
    input.remove_suffix(1);
  }
  // Owns the edited text when an edit is needed. The input is then pointed at it, so it must live
  // until run() has returned.
  std::string cleaned;
  bool needs_copy = false;
  for (char c : input) {
    if (c == '\t' || c == '\n' || c == '\r') {
      needs_copy = true;
      break;
    }
  }
  if (needs_copy) {
    cleaned.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }
    input = cleaned;
  }
  if (!valid_utf8(input)) {
    // The repaired text is a new string, complete before the assignment, so the input may still be
    // viewing the old contents of `cleaned` while it is read.
    cleaned = repair_utf8(input);
    input = cleaned;
  }
  return Parser(input, base).run();
}

// The base must be an absolute URL, as it is parsed without a base of its own, and its error is
// returned before the input is looked at. The parsed base can be a local, since the result holds
// its own copies of what it takes over.
Result<Url> parse(std::string_view input, std::string_view base) {
  auto base_url = parse(base, nullptr);
  if (!base_url) return base_url;
  return parse(input, &*base_url);
}

}  // namespace orvo::platform::url
