/*
 * Fixes how JSON text is read, written and described, mostly through tables of input and expected
 * result. parse_json_document and parse_json return a result whose error holds a text, so bad
 * input is checked as a value and not as an exception. The writers are compared byte for byte, and
 * written text is read back through the strict reader. The last test runs both readers against the
 * same depth limit.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/json.hpp"

namespace orvo::platform {
namespace {

TEST(StrictJsonReader, AcceptsOneValueFollowedOnlyByWhiteSpace) {
  struct Case {
    std::string text;
    Json expected;
  };
  // Objects hold their keys sorted, so the order of keys in the text does not affect the
  // comparison.
  const std::vector<Case> cases = {
      {"{}", Json::object()},
      {"{\"a\":1}  \n", Json{{"a", 1}}},
      {" \t\r\n[1, 2]\n\n", Json::array({1, 2})},
      {"\"x\"", Json("x")},
      {"true", Json(true)},
      {"{\"k\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}",
       Json{{"k", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}}},
      {"{\"a\":1,\"b\":2,\"a\":3}", Json{{"a", 3}, {"b", 2}}},  // the last duplicate wins
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_document(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed.value(), c.expected) << c.text;
  }
}

TEST(StrictJsonReader, RefusesEverythingElse) {
  // Each text has a name for the failure message, as many hold bytes that do not print. Texts with
  // a NUL are given their length, since a plain literal would end at the NUL: 2 bytes for the
  // braces, 1 for the NUL and 7 for the rest make 10.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"byte-order mark before white space", "\xEF\xBB\xBF {\"a\":1}"},
      {"trailing text", "{} x"},
      {"second value", "{}{}"},
      {"second value after a line feed", "1\n2"},
      {"truncated object", "{\"theme\": \"da"},
      {"truncated after a key", "{\"a\":"},
      {"empty text", ""},
      {"white space only", " \n "},
      {"invalid byte in a string", "{\"a\":\"\xFF\"}"},
      {"overlong encoding", "{\"a\":\"\xC0\xAF\"}"},
      {"encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}"},
      {"invalid byte after the value", "{}\xC3"},
      {"NUL after the value", std::string("{}\0", 3)},
      {"NUL and text after the value", std::string("{}\0{\"a\":1}", 10)},
      {"comment", "// note\n{}"},
      {"trailing comma", "{\"a\":1,}"},
      {"single quotes", "{'a':1}"},
      {"lone escaped surrogate", "\"\\ud800\""},
  };
  for (const auto& [what, text] : cases) {
    EXPECT_FALSE(parse_json_document(text).ok()) << what;
  }
}

TEST(StrictJsonReader, ErrorTextsSayWhatWasWrong) {
  // The mark gets a message of its own instead of a general syntax error.
  EXPECT_EQ(parse_json_document("\xEF\xBB\xBF{}").error(),
            "the document starts with a byte-order mark");
  EXPECT_EQ(parse_json_document("{\"a\":\"\xFF\"}").error(), "the document is not valid UTF-8");
  const std::string syntax = parse_json_document("{} x").error();
  // The library's bracketed exception prefix must not reach the reader of the message, while its
  // description of the syntax error is kept.
  EXPECT_EQ(syntax.find("[json.exception"), std::string::npos) << syntax;
  EXPECT_NE(syntax.find("syntax error"), std::string::npos) << syntax;
}

TEST(LenientJsonReader, ReadsAnyValue) {
  EXPECT_EQ(parse_json("[1,{\"a\":null}]").value(), Json::parse("[1,{\"a\":null}]"));
  EXPECT_FALSE(parse_json("{").ok());
}

TEST(PrettyJsonWriter, WritesTheStoredFileFormByteForByte) {
  struct Case {
    Json value;
    std::string bytes;
  };
  // The form uses two spaces per level, keeps empty containers on one line and ends without a line
  // feed.
  const std::vector<Case> cases = {
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json{{"version", "0.4.0"}}, "{\n  \"version\": \"0.4.0\"\n}"},
      {Json{{"zoom", 1.5}, {"theme", "dark"}, {"serverPort", 38472}},
       "{\n  \"serverPort\": 38472,\n  \"theme\": \"dark\",\n  \"zoom\": 1.5\n}"},
      {Json{{"b", Json::array()}, {"a", Json{{"x", Json::array()}, {"y", Json::object()}}}},
       "{\n  \"a\": {\n    \"x\": [],\n    \"y\": {}\n  },\n  \"b\": []\n}"},
      {Json::array({Json::object(), Json::array({1, 2})}), "[\n  {},\n  [\n    1,\n    2\n  ]\n]"},
      // Keys in byte order: capitals before small letters, non-ASCII last; text as is.
      {Json{{"\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5"}, {"a", true}, {"Z", nullptr}},
       "{\n  \"Z\": null,\n  \"a\": true,\n  \"\xC3\xA9t\xC3\xA9\": \"\xE6\x97\xA5\"\n}"},
      {Json{{"q", "say \"hi\"\n\\"}}, "{\n  \"q\": \"say \\\"hi\\\"\\n\\\\\"\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_pretty_json(c.value), c.bytes);
  }
}

TEST(PrettyJsonWriter, ReadsBackWhatItWrote) {
  const Json value = Json::parse(
      R"({"theme":"dark","serverPort":38472,"zoom":1.5,"nested":{"list":[1,"x",null,false]}})");
  // Reading back through the strict reader also shows that the written text is one complete
  // document.
  EXPECT_EQ(parse_json_document(to_pretty_json(value)).value(), value);
}

TEST(CompactJsonWriter, KeepsNonAsciiAsIs) {
  // The keys come out sorted although "b" was given first, and the two-byte letter is not turned
  // into an escape.
  EXPECT_EQ(to_compact_json(Json{{"b", 1}, {"a", "\xC3\xBC"}}), "{\"a\":\"\xC3\xBC\",\"b\":1}");
}

TEST(DescribeJsonValue, NamesTheValueAsADecoderDoes) {
  // Number kinds have to stay apart: 2.0 keeps its fraction so that it does not look like an
  // integer, 1e-7 is written without an exponent, and the largest unsigned 64-bit value must not
  // turn negative.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json("yes"), "string \"yes\""},
      {Json("a\"b\n"), "string \"a\\\"b\\n\""},
      {Json(5), "integer `5`"},
      {Json(-3), "integer `-3`"},
      {Json(18446744073709551615u), "integer `18446744073709551615`"},
      {Json(1.5), "floating point `1.5`"},
      {Json(2.0), "floating point `2.0`"},
      {Json(1e-7), "floating point `0.0000001`"},
      {Json(true), "boolean `true`"},
      {Json(false), "boolean `false`"},
      {Json(nullptr), "null"},
      {Json::array({1}), "sequence"},
      {Json::object(), "map"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(describe_json_value(value), text) << value.dump();
  }
}

// A text nested `levels` deep: arrays and objects in turn, a number inside.
std::string nested(std::size_t levels) {
  std::string open, close;
  for (std::size_t i = 0; i < levels; ++i) {
    open += i % 2 == 0 ? "[" : "{\"k\":";
    // Closers are added from the inside out, so the bracket is chosen by the level counted from
    // the other end. With two levels the first closer is "}" and the second "]", which gives
    // [{"k":1}].
    close += (levels - 1 - i) % 2 == 0 ? "]" : "}";
  }
  return open + "1" + close;
}

TEST(JsonReaders, NestUpToTheDepthLimitAndNoDeeper) {
  // Goes through both readers by function pointer, which needs them to share one signature; the
  // limit must be the same for each.
  for (auto* parse : {&parse_json, &parse_json_document}) {
    auto deepest = (*parse)(nested(kMaxJsonDepth));
    ASSERT_TRUE(deepest.ok()) << deepest.error();
    // Writing the value again must give the same text, so the deepest allowed level was really
    // read and not cut off.
    EXPECT_EQ(to_compact_json(deepest.value()), nested(kMaxJsonDepth));

    // One level too many tests the edge. The huge depths test that reading stops at the limit,
    // since a reader that recursed once per level could run out of stack.
    for (const std::size_t levels :
         {kMaxJsonDepth + 1, std::size_t{100000}, std::size_t{2000000}}) {
      auto deeper = (*parse)(nested(levels));
      ASSERT_FALSE(deeper.ok()) << levels;
      EXPECT_EQ(deeper.error(), "recursion limit exceeded") << levels;
    }
  }
  // A deep text that is also cut short still fails without a crash.
  EXPECT_FALSE(parse_json(std::string(1000000, '[')).ok());
  // Depth counts nesting, not how many containers a text holds.
  std::string wide = "[";
  // Builds 5000 neighbours inside one outer array: over ten thousand arrays in total, but nested
  // only three deep.
  for (int i = 0; i < 5000; ++i) wide += i == 0 ? "[[1]]" : ",[[1]]";
  EXPECT_TRUE(parse_json(wide + "]").ok());
}

}  // namespace
}  // namespace orvo::platform
