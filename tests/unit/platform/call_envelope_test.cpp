/*
 * Feeds texts to decode_bridge_message and checks whether a DecodedCall or a BridgeRefusal comes
 * out. A message has two layers: an outer JSON object with the frame's URL, origin and top flag,
 * and inside it the call as a text that is JSON again. The tests fix which refusal wins when
 * several apply, when the call's id can still be echoed, and how oversized or deeply nested input
 * is met. The origin rule, with and without remembered document facts, and the base64 decoder are
 * also tested on their own.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/call_envelope.hpp"

namespace orvo::platform {
namespace {

constexpr const char* kUrl = "http://127.0.0.1:4000/index.html";
constexpr const char* kOrigin = "http://127.0.0.1:4000";

// The defaults describe a frame that is admitted: a top frame whose origin matches its URL. Tests
// replace just the parts they are about.
struct Frame {
  std::string url = kUrl;
  std::string origin = kOrigin;
  bool top = true;
};

// What the relay script sends for a call text.
std::string message(const std::string& call, const Frame& frame = {}) {
  // The call goes in as a string and is escaped, so the outer object stays valid JSON even when
  // the call text is cut short or nested too deeply.
  return to_compact_json(
      Json{{"call", call}, {"url", frame.url}, {"origin", frame.origin}, {"top", frame.top}});
}

// Builds the nesting as text: three levels give [[[]]].
std::string deep_array(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(BridgeMessage, DecodesACallOfTheTopFrame) {
  auto decoded = decode_bridge_message(message(R"({"id":7,"cmd":"ping","args":{"a":[1]}})"));
  ASSERT_TRUE(std::holds_alternative<DecodedCall>(decoded));
  const auto& call = std::get<DecodedCall>(decoded);
  // The id keeps its JSON type, so the number 7 comes back as a number and "k-1" as a string. The
  // page can then match the answer to its call.
  EXPECT_EQ(call.id, Json(7));
  EXPECT_EQ(call.command, "ping");
  EXPECT_EQ(std::get<Json>(call.payload), (Json{{"a", Json::array({1})}}));
  EXPECT_EQ(call.url, kUrl);

  auto bare = decode_bridge_message(message(R"({"id":"k-1","cmd":"ping"})"));
  ASSERT_TRUE(std::holds_alternative<DecodedCall>(bare));
  EXPECT_EQ(std::get<DecodedCall>(bare).id, Json("k-1"));
  // A call without args yields an empty object and not null.
  EXPECT_EQ(std::get<Json>(std::get<DecodedCall>(bare).payload), Json::object());

  auto raw = decode_bridge_message(message(R"({"id":1.5,"cmd":"bytes","raw":"AAEC/w=="})"));
  ASSERT_TRUE(std::holds_alternative<DecodedCall>(raw));
  // A raw member fills the other alternative of the payload, so handlers see bytes and not a JSON
  // value.
  EXPECT_EQ(std::get<RawBytes>(std::get<DecodedCall>(raw).payload), (RawBytes{0, 1, 2, 255}));

  // The engine's own pages have a tuple origin of their scheme.
  auto own = decode_bridge_message(
      message(R"({"id":2,"cmd":"ping"})", {"orvo://localhost/index.html", "orvo://localhost"}));
  EXPECT_TRUE(std::holds_alternative<DecodedCall>(own));
}

TEST(BridgeMessage, RefusesWithAnAnswerForTheCallsId) {
  // Ten levels above the limit tests the limit itself. The 500000 levels below test that refusing
  // is possible at all, since a reader that recursed once per level could run out of stack.
  const std::string deep_args =
      R"({"id":9,"cmd":"ping","args":)" + deep_array(kMaxJsonDepth + 10) + "}";
  const std::string very_deep = R"({"id":9,"cmd":"ping","args":)" + deep_array(500000) + "}";
  struct Case {
    const char* what;
    std::string message;
    Json id;
    std::string text;
  };
  // Only the top flag differs from an admitted frame here. The next frame keeps the flag but has
  // the origin "null", which browsers report for an opaque origin such as a sandboxed page.
  const Frame sub{kUrl, kOrigin, false};
  const Frame sandboxed{kUrl, "null", true};
  // The rows with two faults fix the precedence. Deep arguments from a sub-frame get the
  // permission text, not the recursion error. A command that is no string gets the malformed text
  // even from a sub-frame. The id is found wherever it stands, as in the row where it follows the
  // command object, and even in a call that is cut off after it.
  const std::vector<Case> cases = {
      {"a sub-frame", message(R"({"id":3,"cmd":"ping"})", sub), 3,
       "Command ping not allowed by ACL"},
      {"an opaque origin", message(R"({"id":3,"cmd":"ping"})", sandboxed), 3,
       "Command ping not allowed by ACL"},
      {"another origin than the URL's",
       message(R"({"id":3,"cmd":"ping"})", {kUrl, "http://127.0.0.1:4001", true}), 3,
       "Command ping not allowed by ACL"},
      {"a frame without a host", message(R"({"id":3,"cmd":"ping"})", {"about:srcdoc", kOrigin}), 3,
       "Command ping not allowed by ACL"},
      {"deep arguments from a sub-frame", message(deep_args, sub), 9,
       "Command ping not allowed by ACL"},
      {"very deep arguments from a sandboxed frame", message(very_deep, sandboxed), 9,
       "Command ping not allowed by ACL"},
      {"deep arguments", message(deep_args), 9, "malformed bridge call: recursion limit exceeded"},
      {"very deep arguments", message(very_deep), 9,
       "malformed bridge call: recursion limit exceeded"},
      {"a command that is a number", message(R"({"id":5,"cmd":5})"), 5,
       "malformed bridge call: `cmd` must be a string"},
      {"a command that is a number, from a sub-frame", message(R"({"id":5,"cmd":5})", sub), 5,
       "malformed bridge call: `cmd` must be a string"},
      {"no command", message(R"({"id":"a"})"), "a",
       "malformed bridge call: `cmd` must be a string"},
      {"a command that is an object", message(R"({"cmd":{"x":1},"id":6})"), 6,
       "malformed bridge call: `cmd` must be a string"},
      {"raw bytes that are not base64", message(R"({"id":4,"cmd":"ping","raw":"A?=="})"), 4,
       "malformed bridge call: `raw` is not base64"},
      {"a cut call", message(R"({"id":8,"cmd":"ping","args":[1,)"), 8, ""},
  };
  for (const auto& c : cases) {
    auto decoded = decode_bridge_message(c.message);
    // Ends the test on the wrong alternative, because std::get below would throw.
    ASSERT_TRUE(std::holds_alternative<BridgeRefusal>(decoded)) << c.what;
    const auto& refusal = std::get<BridgeRefusal>(decoded);
    EXPECT_EQ(refusal.id, c.id) << c.what;
    // Rows with a text are compared in full. For a parse error only the start is fixed, as the
    // rest is the parser's own description of the spot.
    if (!c.text.empty()) {
      EXPECT_EQ(refusal.text, c.text) << c.what;
    } else {
      EXPECT_TRUE(refusal.text.starts_with("malformed bridge call: parse error at line 1"))
          << refusal.text;
    }
  }
}

TEST(BridgeMessage, EchoesOnlyANumberOrAStringAsTheId) {
  struct Case {
    const char* what;
    std::string message;
    std::string text;
  };
  // There are two levels of failure here. A bad call inside a sound wrapping is told what is wrong
  // with it, while a bad wrapping gets one general text and its call is not searched for an id,
  // even where a usable one is present. Of an id given twice the last counts: 1 followed by null
  // is refused.
  const std::vector<Case> cases = {
      {"an id that is an object", message(R"({"id":{"a":1},"cmd":"ping"})"),
       "malformed bridge call: `id` must be a number or a string"},
      {"an id that is deep", message(R"({"cmd":"ping","id":)" + deep_array(100000) + "}"),
       "malformed bridge call: `id` must be a number or a string"},
      {"an id that is a boolean", message(R"({"id":true,"cmd":"ping"})"),
       "malformed bridge call: `id` must be a number or a string"},
      {"an id given twice, the last one unusable", message(R"({"id":1,"cmd":"ping","id":null})"),
       "malformed bridge call: `id` must be a number or a string"},
      {"a call without an id, which no answer could reach", message(R"({"cmd":"ping"})"),
       "malformed bridge call: `id` must be a number or a string"},
      {"a call that is not an object", message(R"([1,2])"),
       "malformed bridge call: a call must be an object"},
      {"a wrapping that is not JSON", "{call", "malformed bridge message"},
      {"a wrapping without an origin",
       to_compact_json(Json{{"call", R"({"id":1,"cmd":"ping"})"}, {"url", kUrl}, {"top", true}}),
       "malformed bridge message"},
      {"a wrapping whose call is not a text",
       to_compact_json(Json{{"call", Json{{"id", 1}, {"cmd", "ping"}}},
                            {"url", kUrl},
                            {"origin", kOrigin},
                            {"top", true}}),
       "malformed bridge message"},
      {"a deep wrapping", deep_array(300000), "malformed bridge message"},
      {"an empty message", "", "malformed bridge message"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_bridge_message(c.message);
    ASSERT_TRUE(std::holds_alternative<BridgeRefusal>(decoded)) << c.what;
    // A default Json is null, which marks a refusal that has no id to be sent back to.
    EXPECT_EQ(std::get<BridgeRefusal>(decoded).id, Json()) << c.what;
    EXPECT_EQ(std::get<BridgeRefusal>(decoded).text, c.text) << c.what;
  }
}

TEST(BridgeMessage, IsBoundedInSizeBeforeItIsRead) {
  // The padding alone reaches the limit, so the message is certain to exceed it. Trailing spaces
  // are legal in JSON, so without the size check this text would decode as an ordinary call.
  std::string padding(kMaxBridgeMessageBytes, ' ');
  auto decoded = decode_bridge_message(message(R"({"id":1,"cmd":"ping"})") + padding);
  ASSERT_TRUE(std::holds_alternative<BridgeRefusal>(decoded));
  EXPECT_EQ(std::get<BridgeRefusal>(decoded).text,
            "bridge message larger than " + std::to_string(kMaxBridgeMessageBytes) + " bytes");
}

TEST(DocumentOrigin, OnlyTheOriginTheUrlNamesAndNeverAnOpaqueOne) {
  // An origin is scheme, host and port, so the path, query and fragment do not count, but port
  // 4001 against 4000 does, and so does https against http. Port 80 is the default of http and is
  // left out of an origin, which is why the URL with :80 matches the origin without a port. URLs
  // that name no such origin are refused whatever origin is claimed.
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"http://127.0.0.1:4000/a?b#c", "http://127.0.0.1:4000", true},
      {"http://127.0.0.1/", "http://127.0.0.1", true},
      {"http://127.0.0.1:80/", "http://127.0.0.1", true},
      {"orvo://localhost/index.html", "orvo://localhost", true},
      {"http://127.0.0.1:4000/", "null", false},
      {"http://127.0.0.1:4000/", "http://127.0.0.1:4001", false},
      {"http://127.0.0.1:4000/", "https://127.0.0.1:4000", false},
      {"http://127.0.0.1:4000/", "", false},
      {"about:blank", "null", false},
      {"about:srcdoc", "http://127.0.0.1:4000", false},
      {"data:text/html,x", "null", false},
      {"not a url", "http://127.0.0.1:4000", false},
  };
  for (const auto& [url, origin, admitted] : cases) {
    EXPECT_EQ(document_origin_admitted(url, origin), admitted) << url << " " << origin;
  }
}

// One window's calls share what is known of its document; a call from
// another URL or origin is judged afresh, never by an earlier verdict.
TEST(DocumentOrigin, KnownDocumentsGetTheVerdictAFreshReadingGives) {
  // The sequence returns to the default frame after each kind of disturbance, so a verdict that
  // stuck from the frame before would show. Some neighbours share the URL but not the origin, and
  // one shares both but is a sub-frame, so remembering by URL alone would give wrong answers.
  const std::vector<Frame> frames = {
      {},
      {},
      {kUrl, "null", true},
      {},
      {"http://127.0.0.1:4000/other", kOrigin, true},
      {"http://127.0.0.1:4000/other", "http://127.0.0.1:4001", true},
      {"data:text/html,x", kOrigin, true},
      {kUrl, kOrigin, false},
      {},
  };
  // Stands outside the loop so that what one message taught is still there for the next.
  DocumentFacts documents;
  for (const Frame& frame : frames) {
    SCOPED_TRACE(frame.url + " " + frame.origin + (frame.top ? " top" : " sub-frame"));
    const std::string text = message(R"({"id":3,"cmd":"ping"})", frame);
    auto known = decode_bridge_message(text, documents);
    auto fresh = decode_bridge_message(text);
    // With equal alternatives in both results, the std::get calls on fresh below cannot throw.
    ASSERT_EQ(known.index(), fresh.index());
    if (auto* call = std::get_if<DecodedCall>(&known)) {
      // An admitted call also carries its parsed URL, and it must belong to this frame and not to
      // a document seen earlier.
      ASSERT_NE(call->parsed_url, nullptr);
      EXPECT_EQ(call->parsed_url->href(), url::parse(frame.url)->href());
    } else {
      EXPECT_EQ(std::get<BridgeRefusal>(known).text, std::get<BridgeRefusal>(fresh).text);
    }
  }
}

TEST(Base64, DecodesPaddedTextAndNothingElse) {
  // The refused rows cover missing padding, a single data character, which holds six bits and so
  // no full byte, data after padding, two padded texts in a row, and a space. The last row has a
  // byte above 127, which is negative where char is signed, so it must not be used as a table
  // index unconverted.
  const std::vector<std::pair<std::string, std::optional<RawBytes>>> cases = {
      {"", RawBytes{}},
      {"QQ==", RawBytes{'A'}},
      {"QUI=", RawBytes{'A', 'B'}},
      {"QUJD", RawBytes{'A', 'B', 'C'}},
      {"+/+/", RawBytes{0xFB, 0xFF, 0xBF}},
      {"QQ", std::nullopt},
      {"Q===", std::nullopt},
      {"QQ=A", std::nullopt},
      {"QQ==QUJD", std::nullopt},
      {"QU I", std::nullopt},
      {"QUJ\xC3", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) {
    EXPECT_EQ(decode_base64(text), bytes) << text;
  }
}

}  // namespace
}  // namespace orvo::platform
