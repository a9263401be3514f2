#pragma once
// A parsed URL following the WHATWG URL rules, with the getters of the URL API.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/url/url_pattern.hpp"  // UrlPattern is part of this API

namespace orvo::platform::url {

class Url {
 public:
  // The full serialisation.
  const std::string& href() const { return href_; }
  // The scheme with its colon: "http:".
  std::string protocol() const { return scheme_ + ':'; }
  // The scheme in lower case: "http".
  std::string_view scheme() const { return scheme_; }
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  // host[:port]; empty when the host is null.
  std::string host() const;
  // The serialised host without the port; empty when the host is null.
  std::string hostname() const { return host_.value_or(std::string()); }
  bool has_host() const { return host_.has_value(); }
  // The explicit port; absent when none was given or it was the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  // The port, else the default port of a scheme that has one.
  std::optional<uint16_t> effective_port() const;
  std::string pathname() const { return path_; }
  // "?query", or "" when the query is null or empty.
  std::string search() const;
  // "#fragment", or "" when the fragment is null or empty.
  std::string hash() const;
  // The serialised origin: "scheme://host[:port]" for tuple origins, else "null".
  std::string origin() const;
  // True for a URL with an opaque path (mailto:, about:blank, data:).
  bool cannot_be_a_base() const { return opaque_path_; }
  bool is_special() const { return special_; }

  // The record as parsed: query and fragment stay absent when the text had none.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  void serialise();

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised host
  std::optional<uint16_t> port_;
  // A list path is kept serialised: every segment preceded by "/"; an opaque path verbatim.
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool opaque_path_ = false;
  bool special_ = false;
};

// Parses `input` against an optional base URL.
Result<Url> parse(std::string_view input, const Url* base = nullptr);
// Parses `base` first; a base that does not parse fails with its own error.
Result<Url> parse(std::string_view input, std::string_view base);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
std::optional<uint16_t> default_port(std::string_view scheme);
// True for http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);

}  // namespace orvo::platform::url
