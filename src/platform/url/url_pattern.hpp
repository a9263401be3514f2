#pragma once
// URL patterns in the WHATWG URL Pattern syntax, for the parts the permission
// grants use: every component is literal text and `*` wildcards.
//
//   auto p = UrlPattern::parse("http://127.0.0.1:*/*");
//   p->matches("http://127.0.0.1:38471/settings?tab=2#top");  // true
//
// A pattern that names no username, password, query or fragment accepts any; a
// pathname of "" or "/" stands for any path.

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace orvo::platform::url {

class Url;

class UrlPattern {
 public:
  // Fails with "invalid URL pattern" for a text that is not an absolute pattern,
  // and with "unsupported URL pattern syntax" for named groups, regular
  // expressions, groups in braces and modifiers.
  static Result<UrlPattern> parse(std::string_view pattern);

  bool matches(const Url& url) const;
  // False when the text does not parse as an absolute URL.
  bool matches(std::string_view url_text) const;

 private:
  // Literal pieces with a wildcard between each two; a single piece is a literal.
  struct Component {
    std::vector<std::string> pieces;
    bool any() const { return pieces.size() == 2 && pieces[0].empty() && pieces[1].empty(); }
    bool literal() const { return pieces.size() == 1; }
    bool matches(std::string_view text) const;
  };

  static Component wildcard() { return Component{{"", ""}}; }

  Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace orvo::platform::url
