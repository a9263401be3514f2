#pragma once
// Percent-encoding and decoding with the encode sets of the URL rules.

#include <string>
#include <string_view>

namespace orvo::platform::url {

enum class EncodeSet : unsigned char {
  kC0Control,     // C0 controls and bytes above 0x7E
  kFragment,      // C0 control set plus space " < > `
  kQuery,         // C0 control set plus space " # < >
  kSpecialQuery,  // query set plus '
  kPath,          // query set plus ? ` { }
  kUserinfo,      // path set plus / : ; = @ [ \ ] ^ |
};

// True when `byte` must be written as %XX in the given set.
bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `input` (UTF-8) to `out`, every byte of the set written as %XX.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);

// Replaces every valid %XX sequence by its byte; others stay as they are.
std::string percent_decode(std::string_view input);

}  // namespace orvo::platform::url
