/*
 * Pins down how popup menu arguments are decoded from JSON, down to the exact error text. Table
 * rows go through json() and one of the decoders, and the result is compared with an entry made by
 * the small builder functions or with a whole error string. Entries come first, then lists of
 * them, the nesting limit, positions, and last the full command arguments, whose errors wrap those
 * of the parts.
 */
#include <gtest/gtest.h>

#include "shell/popup/popup_decode.hpp"

namespace orvo::popup {
namespace {

using platform::Json;
using E = PopupMenuEntry;

// Leaving `checked` out stands for an absent or null field, which is not the same as false:
// decoding `"checked":false` must give a filled optional holding false.
E item(std::string id, std::string text, bool enabled, std::optional<bool> checked = {}) {
  return E{E::Item{std::move(id), std::move(text), enabled, checked}};
}
E separator() {
  return E{E::Separator{}};
}
E submenu(std::string text, bool enabled, std::vector<E> items) {
  return E{E::Submenu{std::move(text), enabled, std::move(items)}};
}
// The name is kept as written, with no test against known names: `Quit` decodes here although
// build_popup_items later leaves it out.
E predefined(std::string name, std::optional<std::string> text = {}) {
  return E{E::Predefined{std::move(name), std::move(text)}};
}

// Parses the JSON text the way the reader holds it: one value per key, the
// last one kept.
Json json(const char* text) {
  return Json::parse(text);
}

const std::string kUnknown = ", expected one of `item`, `separator`, `submenu`, `predefined`";

struct Decodes {
  const char* text;
  E entry;
};

// An object may list its keys in any order and carry unknown ones, and the later of two equal keys
// wins: with ids `a` then `b` the entry holds `b`. The separator ignores its `text` and even its
// mistyped `enabled`. The array form is positional with a slot for each field, so an absent
// `checked` or `text` is written as null there.
TEST(PopupDecode, EntriesThatDecode) {
  const Decodes cases[] = {
      {R"({"kind":"item","id":"copy","text":"Copy","enabled":true})", item("copy", "Copy", true)},
      {R"({"kind":"item","id":"c","text":"C","enabled":false,"checked":null})",
       item("c", "C", false)},
      {R"({"kind":"item","id":"c","text":"C","enabled":true,"checked":false})",
       item("c", "C", true, false)},
      {R"({"kind":"item","id":"c","text":"C","enabled":true,"checked":true,"extra":[1]})",
       item("c", "C", true, true)},
      {R"({"kind":"item","id":"a","id":"b","text":"","enabled":true})", item("b", "", true)},
      {R"({"enabled":true,"text":"T","id":"","kind":"item"})", item("", "T", true)},
      {R"({"kind":"separator","text":"ignored","enabled":"any"})", separator()},
      {R"({"kind":"predefined","item":"Copy"})", predefined("Copy")},
      {R"({"kind":"predefined","item":"Quit","text":null})", predefined("Quit")},
      {R"({"kind":"predefined","item":"Cut","text":"Snip"})", predefined("Cut", "Snip")},
      {R"({"kind":"submenu","text":"More","enabled":true,"items":[]})", submenu("More", true, {})},
      {R"(["item","a","A",true,null])", item("a", "A", true)},
      {R"(["item","a","A",false,true])", item("a", "A", false, true)},
      {R"(["separator"])", separator()},
      {R"(["predefined","Paste",null])", predefined("Paste")},
      {R"(["submenu","S",false,[["separator"]]])", submenu("S", false, {separator()})},
      // Nested entries may name their variant by its ordinal.
      {R"({"kind":"submenu","text":"S","enabled":true,
           "items":[{"kind":2,"text":"T","enabled":true,"items":[]},
                    {"kind":0,"id":"x","text":"X","enabled":true},
                    [1], [3,"Undo",null]]})",
       submenu("S", true,
               {submenu("T", true, {}), item("x", "X", true), separator(), predefined("Undo")})},
      {R"(["submenu","a",true,[["submenu","b",true,[["submenu","c",true,[[0,"deep","D",true,null]]]]]]])",
       submenu("a", true, {submenu("b", true, {submenu("c", true, {item("deep", "D", true)})})})},
  };
  for (const auto& c : cases) {
    auto decoded = decode_popup_entry(json(c.text));
    ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error();
    EXPECT_EQ(decoded.value(), c.entry) << c.text;
  }
}

// The error is compared as a whole, so a change of wording in a decoder needs the matching change
// here. The position and argument tables below use the same struct.
struct Fails {
  const char* text;
  std::string error;
};

// Order decides which error is given when several apply. Object keys are looked at sorted by name,
// so in the row with `id` 7 and `enabled` "no" it is `enabled` that is named; a wrong type also
// comes before a missing field. In an array, elements are read left to right, so a wrong first
// element wins over an excess one. Lengths leave out the tag: ["item","a","A",true] is four long
// but reported as 3.
TEST(PopupDecode, EntriesThatFailWithTheirText) {
  // Ordinals depend on depth: at the top level 2 is a wrong type, while inside `items` 0 to 3 name
  // a variant, 4 and 7 are out of range, and -1 and 1.0 are wrong types again.
  const Fails cases[] = {
      // The tag.
      {R"({"id":"a","text":"A","enabled":true})", "missing field `kind`"},
      {R"({"kind":"Item","id":"a","text":"A","enabled":true})",
       "unknown variant `Item`" + kUnknown},
      {R"({"kind":"item ","id":"a"})", "unknown variant `item `" + kUnknown},
      {R"({"kind":"","enabled":"yes"})", "unknown variant ``" + kUnknown},
      {R"({"kind":null})", "invalid type: null, expected variant identifier"},
      {R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"kind":["item"]})", "invalid type: sequence, expected variant identifier"},
      // Numbers name no variant at the top level.
      {R"({"kind":2,"text":"T","enabled":true,"items":[]})",
       "invalid type: integer `2`, expected variant identifier"},
      {R"([0,"a","A",true,null])", "invalid type: integer `0`, expected variant identifier"},
      // Fields: the first wrong type in key order, then the first missing one
      // in declaration order.
      {R"({"kind":"item"})", "missing field `id`"},
      {R"({"kind":"item","enabled":true})", "missing field `id`"},
      {R"({"kind":"item","id":"a","enabled":true})", "missing field `text`"},
      {R"({"kind":"item","id":"a","text":"A"})", "missing field `enabled`"},
      {R"({"kind":"item","enabled":"yes","extra":1})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"kind":"item","id":"a","text":"A","enabled":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"item","id":7,"text":"A","enabled":"no"})",
       "invalid type: string \"no\", expected a boolean"},
      {R"({"kind":"item","id":null,"text":"A","enabled":true})",
       "invalid type: null, expected a string"},
      {R"({"kind":"item","id":"a","text":"A","enabled":true,"checked":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"kind":"predefined"})", "missing field `item`"},
      {R"({"kind":"predefined","item":"Copy","text":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"kind":"submenu","text":"S","enabled":true})", "missing field `items`"},
      {R"({"kind":"submenu","enabled":true,"items":[]})", "missing field `text`"},
      {R"({"kind":"submenu","text":"S","enabled":true,"items":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"kind":"submenu","text":"S","enabled":true,"items":null})",
       "invalid type: null, expected a sequence"},
      // Nested ordinals.
      {R"({"kind":"submenu","text":"S","enabled":true,"items":[{"kind":7}]})",
       "invalid value: integer `7`, expected variant index 0 <= i < 4"},
      {R"({"kind":"submenu","text":"S","enabled":true,"items":[{"kind":4}]})",
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"kind":"submenu","text":"S","enabled":true,"items":[{"kind":-1}]})",
       "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":"submenu","text":"S","enabled":true,"items":[{"kind":1.0}]})",
       "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"kind":"submenu","text":"S","enabled":true,"items":[["separator"],{"kind":"item"}]})",
       "missing field `id`"},
      // The array form.
      {R"([])", "missing field `kind`"},
      {R"(["item","a","A",true])",
       "invalid length 3, expected struct variant PopupMenuEntry::Item with 4 elements"},
      {R"(["item"])",
       "invalid length 0, expected struct variant PopupMenuEntry::Item with 4 elements"},
      {R"(["item","a","A",true,null,"more"])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["item",1,"A",true,null,"more"])", "invalid type: integer `1`, expected a string"},
      {R"(["separator",null])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["predefined","Copy"])",
       "invalid length 1, expected struct variant PopupMenuEntry::Predefined with 2 elements"},
      {R"(["predefined","Copy",null,null])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["submenu","S",true])",
       "invalid length 2, expected struct variant PopupMenuEntry::Submenu with 3 elements"},
      {R"(["submenu","S",true,[],1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["Separator"])", "unknown variant `Separator`" + kUnknown},
      // Neither object nor array.
      {R"("item")",
       "invalid type: string \"item\", expected internally tagged enum PopupMenuEntry"},
      {R"(3)", "invalid type: integer `3`, expected internally tagged enum PopupMenuEntry"},
      {R"(null)", "invalid type: null, expected internally tagged enum PopupMenuEntry"},
      {R"(false)", "invalid type: boolean `false`, expected internally tagged enum PopupMenuEntry"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_popup_entry(json(c.text));
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

TEST(PopupDecode, ListsDecodeInOrderUpToTheFirstFailure) {
  auto empty = decode_popup_entries(json("[]"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
  auto two = decode_popup_entries(json(R"([["separator"],{"kind":"predefined","item":"Copy"}])"));
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two.value(), (std::vector<E>{separator(), predefined("Copy")}));
  // The third element, 5, is bad as well, but would give an invalid-type error; getting the
  // unknown variant shows that decoding stopped at the second.
  auto failed = decode_popup_entries(json(R"([["separator"],{"kind":"nope"},5])"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "unknown variant `nope`" + kUnknown);
  for (const char* text : {"{}", "null", "\"items\"", "1"}) {
    EXPECT_TRUE(decode_popup_entries(json(text)).error().ends_with(", expected a sequence"))
        << text;
  }
}

// Only the command name and the payload carry anything in these tests; the remaining fields are
// empty or null, and the responder drops whatever it is given.
platform::CommandCall call_with(platform::Payload payload) {
  return platform::CommandCall{"show_popup_menu",
                               std::move(payload),
                               {},
                               nullptr,
                               nullptr,
                               platform::Responder([](bool, Json) {})};
}

// `items` holding submenus nested `levels` deep around a separator.
Json nested_items(int levels) {
  // One level gives [["submenu","s",true,[["separator"]]]]. Each level adds two arrays, the entry
  // and its list of items, so depth grows in steps of two.
  Json inner = Json::array({Json::array({"separator"})});
  for (int i = 0; i < levels; ++i) {
    inner = Json::array({Json::array({"submenu", "s", true, std::move(inner)})});
  }
  return inner;
}

TEST(PopupDecode, NestingIsBoundedLikeTheJsonReader) {
  // The separator lies at depth 3 + 2 * levels, counted from the payload.
  auto deepest = decode_popup_entries(nested_items(62));
  ASSERT_TRUE(deepest.ok()) << deepest.error();
  const E* entry = &deepest.value()[0];
  // Steps down through all 62 submenus. std::get throws if an entry on the way is of another kind,
  // so this also checks the shape.
  for (int i = 0; i < 62; ++i) entry = &std::get<E::Submenu>(entry->value).items[0];
  EXPECT_EQ(*entry, separator());
  // 62 levels put the separator at depth 3 + 124 = 127, which is accepted; 63 put it at 129, which
  // is not. With steps of two, 128 itself is not tried. The 20000 levels check that such input
  // ends in the same error and does not run the stack out.
  for (int levels : {63, 20000}) {
    auto decoded = decode_popup_entries(nested_items(levels));
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), "recursion limit exceeded");
  }
  // The same limit holds inside a full call, whose payload has the object around `items` that the
  // direct calls above lack; the message gains the argument prefix.
  auto call = decode_show_popup_menu_args(call_with(Json{{"items", nested_items(63)}}));
  ASSERT_FALSE(call.ok());
  EXPECT_EQ(call.error(),
            "invalid args `items` for command `show_popup_menu`: recursion limit exceeded");
}

TEST(PopupPositionDecode, ObjectAndArrayFormsGiveTheSamePoint) {
  for (const char* text : {R"({"x":10,"y":20.5})", R"({"y":20.5,"x":10,"z":"ignored"})",
                           R"([10,20.5])", R"([10.0,20.5])"}) {
    auto point = decode_popup_position(json(text));
    ASSERT_TRUE(point.ok()) << text << ": " << point.error();
    EXPECT_EQ(point.value(), (PopupPosition{10.0, 20.5})) << text;
  }
  // y is 2^64 - 1, above the range of a signed 64-bit integer, and must still decode. It is not
  // compared afterwards; a double can hold it only rounded.
  auto negative = decode_popup_position(json(R"({"x":-3,"y":18446744073709551615})"));
  ASSERT_TRUE(negative.ok());
  EXPECT_EQ(negative.value().x, -3.0);
}

// With both fields missing, x is the one named. null and true do not count as numbers, and a
// numeric string is not converted. Too long an array gives a different text from too short a one.
TEST(PopupPositionDecode, FailuresNameWhatIsWrong) {
  const Fails cases[] = {
      {R"({"x":10})", "missing field `y`"},
      {R"({"y":10})", "missing field `x`"},
      {R"({})", "missing field `x`"},
      {R"({"x":"10","y":1})", "invalid type: string \"10\", expected f64"},
      {R"({"x":1,"y":null})", "invalid type: null, expected f64"},
      {R"([1])", "invalid length 1, expected struct PopupPosition with 2 elements"},
      {R"([])", "invalid length 0, expected struct PopupPosition with 2 elements"},
      {R"([1,2,3])", "invalid length 3, expected fewer elements in array"},
      {R"([true,2])", "invalid type: boolean `true`, expected f64"},
      {R"(5)", "invalid type: integer `5`, expected struct PopupPosition"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_popup_position(json(c.text));
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

// `items` is decoded before `at`, and the first failure is the only one reported: a bad `at` next
// to missing or bad `items` goes unmentioned. The prefix tells which argument failed, which an
// inner message such as a missing field would not do by itself.
TEST(ShowPopupMenuArgs, ItemsFirstThenAtEachNamedInItsFailure) {
  const std::string items = "invalid args `items` for command `show_popup_menu`: ";
  const std::string at = "invalid args `at` for command `show_popup_menu`: ";
  const Fails cases[] = {
      {R"({})", items + "command show_popup_menu missing required key items"},
      {R"({"at":{"x":1}})", items + "command show_popup_menu missing required key items"},
      {R"({"items":null})", items + "invalid type: null, expected a sequence"},
      {R"({"items":[{"kind":"item","text":"A"}],"at":5})", items + "missing field `id`"},
      {R"({"items":[],"at":{"x":1}})", at + "missing field `y`"},
      {R"({"items":[],"at":{"x":"1","y":2}})", at + "invalid type: string \"1\", expected f64"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_show_popup_menu_args(call_with(json(c.text)));
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
  // A missing `at` and a null one both mean that no position is given, while missing or null
  // `items` is an error.
  for (const char* text : {R"({"items":[]})", R"({"items":[],"at":null})"}) {
    auto decoded = decode_show_popup_menu_args(call_with(json(text)));
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error();
    EXPECT_FALSE(decoded.value().at);
  }
  auto placed =
      decode_show_popup_menu_args(call_with(json(R"({"items":[["separator"]],"at":[10,20]})")));
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(placed.value().at, (PopupPosition{10, 20}));
  EXPECT_EQ(placed.value().items, std::vector<E>{separator()});
}

// Without an object there is no `items` to look up, so even an empty array, which would be a fine
// list by itself, fails on that argument. Only the prefix is compared, so the rest of the wording
// stays open.
TEST(ShowPopupMenuArgs, PayloadsThatAreNoObjectFailOnItems) {
  for (const platform::Payload& payload :
       {platform::Payload(Json::array()), platform::Payload(Json(nullptr)),
        platform::Payload(platform::RawBytes{1, 2})}) {
    auto decoded = decode_show_popup_menu_args(call_with(payload));
    ASSERT_FALSE(decoded.ok());
    EXPECT_TRUE(decoded.error().starts_with("invalid args `items` for command `show_popup_menu`: "))
        << decoded.error();
  }
}

}  // namespace
}  // namespace orvo::popup
