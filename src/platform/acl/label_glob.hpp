#pragma once
// The globs that grants give for window and webview labels: the rules of
// fnmatch(3) without flags, written out so that every platform matches alike.

#include <string_view>

namespace orvo::platform::acl {

// Whether the label matches the pattern: "*" matches any run of characters
// ("/" and a leading "." too), "?" one character, "[...]" one character of a
// set ("!" or "^" first negates it, "]" first is itself, "a-z" is a range,
// "[:alpha:]" and the other ASCII classes of ctype(3) name classes), and "\"
// makes the next character literal. A "[" without its "]" is itself; a
// trailing "\" matches nothing. Characters are UTF-8 code points; a byte that
// starts no valid sequence is one character of its own.
bool label_glob_matches(std::string_view pattern, std::string_view label);

}  // namespace orvo::platform::acl
