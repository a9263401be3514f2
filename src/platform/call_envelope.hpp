#pragma once
// The bridge's wire format, decoded without any engine: what a page's frame
// sends for one call, and the checks made before any of it is kept.
//
// A page's call is a JSON text {"id": number or string, "cmd": name,
// "args": value} or, for raw bytes, {"id", "cmd", "raw": base64}. The
// frame's relay wraps it as {"call": that text, "url": the frame's URL,
// "origin": the document's origin, "top": whether the frame is the top one}.
// Everything in both is treated as hostile: the message is bounded in size
// before it is read, the frame and origin are checked before anything of
// the call is kept, and only a number or a string is ever echoed as the id.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/command.hpp"
#include "platform/json.hpp"

namespace orvo::platform {

// The largest message a frame may send (the relay's wrapping included).
inline constexpr std::size_t kMaxBridgeMessageBytes = 64 * 1024 * 1024;

// A call that passed the frame and origin checks, ready for the permission
// check: its id for the answer, its name and payload, the frame's URL.
struct DecodedCall {
  Json id;  // a number or a string
  std::string command;
  Payload payload;
  std::string url;
  std::shared_ptr<const url::Url> parsed_url;  // url parsed
};

// What the checks learn of a document, kept while its calls keep coming: a
// page makes many calls from one URL and origin, and both are read once,
// not on every call. A different URL or origin is read afresh. One per
// window; not shared between threads.
class DocumentFacts {
 public:
  struct Facts {
    bool admitted = false;                   // document_origin_admitted
    std::shared_ptr<const url::Url> parsed;  // nullptr: the URL does not parse
  };
  const Facts& of(std::string_view url, std::string_view origin);

 private:
  std::string url_, origin_;
  bool known_ = false;
  Facts facts_;
};

// The answer a message gets instead of reaching the permission check. id is
// null when the message has no usable id: only the relay can answer then.
struct BridgeRefusal {
  Json id;
  std::string text;
};

using BridgeDecoding = std::variant<DecodedCall, BridgeRefusal>;

// Decodes one message from a frame's relay, in this order: the size bound,
// the wrapping, the call's id and name (read without keeping anything else),
// then the frame (the top one only) and the document's origin (see
// document_origin_admitted), and only then the call's payload. A call
// refused by the frame or origin check gets the permission check's text.
BridgeDecoding decode_bridge_message(std::string_view message);
// The same, with what is known of the calling document already.
BridgeDecoding decode_bridge_message(std::string_view message, DocumentFacts& documents);

// Whether a document of this origin, showing this URL, may call at all: not
// an opaque origin ("null", e.g. a sandboxed document), and the origin that
// the URL names (scheme://host[:port]).
bool document_origin_admitted(std::string_view url, std::string_view origin);

// Standard base64 with padding; nullopt for any other text.
std::optional<RawBytes> decode_base64(std::string_view text);

}  // namespace orvo::platform
