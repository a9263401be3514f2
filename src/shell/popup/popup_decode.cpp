/*
 * Turns the JSON arguments of a popup menu call into typed menu entries and an optional position,
 * stopping at the first fault with a message that describes it. An entry may be an object or an
 * array; both forms read the tag first, pass their values through `decode_field` into a shared
 * `Fields` record, and let `finish` build the variant. A submenu's `items` lead back into
 * `decode_entries_at`, with the depth handed down so that nesting stays bounded. The public
 * functions enter this recursion at fixed depths, and `decode_show_popup_menu_args` adds the
 * argument's name to decoding errors.
 */
#include "shell/popup/popup_decode.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace orvo::popup {

// Written out: a defaulted comparison of this recursive type trips some compilers.
bool PopupMenuEntry::Submenu::operator==(const Submenu& other) const {
  // Comparing `items` compares the entries in turn, so this recurses through nested submenus; the
  // two cheap members are tested first.
  return text == other.text && enabled == other.enabled && items == other.items;
}

namespace {

using platform::Err;
using platform::Json;
using platform::Result;

// The order is part of the input format: `decode_tag` casts an index into `kTagNames`, or an
// ordinal from the input, straight to this type. Both lists must stay in step, as must the "i < 4"
// in its error text.
enum class Tag : std::size_t { Item, Separator, Submenu, Predefined };

// How deep values may nest, counted from the call's payload (1) through
// `items` (2) and its entries (3); each submenu level adds two. The usual
// bound of a JSON reader; it keeps the recursion of decoding, building and
// releasing a menu well within any thread's stack, whatever a page sends.
constexpr std::size_t kMaxDepth = 128;
// Entries sit one level below their array, so top-level entries are at 3, a submenu's `items` at 4
// and its entries at 5.
constexpr std::size_t kItemsDepth = 2;

constexpr std::array<std::string_view, 4> kTagNames = {"item", "separator", "submenu",
                                                       "predefined"};

// The decoder's failure frames.
Err missing_field(std::string_view field) {
  return Err{"missing field `" + std::string(field) + "`"};
}
Err invalid_type(const Json& found, std::string_view expected) {
  return Err{"invalid type: " + platform::describe_json_value(found) + ", expected " +
             std::string(expected)};
}
// For a value of an acceptable type but out of range, such as ordinal 7; `invalid_type` covers the
// wrong kind of value.
Err invalid_value(const Json& found, std::string_view expected) {
  return Err{"invalid value: " + platform::describe_json_value(found) + ", expected " +
             std::string(expected)};
}
Err invalid_length(std::size_t length, std::string_view expected) {
  return Err{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}
Err unknown_variant(std::string_view found) {
  std::string text = "unknown variant `" + std::string(found) + "`, expected one of ";
  for (std::size_t i = 0; i < kTagNames.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + std::string(kTagNames[i]) + "`";
  }
  return Err{text};
}

// Names must match exactly, so "Item" is an unknown variant. With `nested` set, 2 means Submenu
// and 4 is an invalid value; without it, any number is an invalid type.
Result<Tag> decode_tag(const Json& value, bool nested) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kTagNames.size(); ++i) {
      if (name == kTagNames[i]) return static_cast<Tag>(i);
    }
    return unknown_variant(name);
  }
  // Only entries inside a submenu accept the ordinal; negative and fractional
  // numbers are not ordinals at all.
  const bool ordinal =
      value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (nested && ordinal) {
    // Read at full 64-bit width, so a huge number cannot wrap into the valid range before the
    // comparison.
    const auto index = value.get<std::uint64_t>();
    if (index < kTagNames.size()) return static_cast<Tag>(index);
    return invalid_value(value, "variant index 0 <= i < 4");
  }
  return invalid_type(value, "variant identifier");
}

// Field values. Each checks only the JSON type; no conversions.
Result<std::string> text_field(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}
Result<bool> bool_field(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}
Result<std::optional<std::string>> optional_text_field(const Json& value) {
  // Null succeeds with an empty optional, which is distinct from a failed decode.
  if (value.is_null()) return std::optional<std::string>();
  auto text = text_field(value);
  if (!text) return Err{text.error()};
  return std::optional<std::string>(std::move(text.value()));
}
Result<std::optional<bool>> optional_bool_field(const Json& value) {
  if (value.is_null()) return std::optional<bool>();
  auto flag = bool_field(value);
  if (!flag) return Err{flag.error()};
  return std::optional<bool>(flag.value());
}

// Stores a decoded field value or reports why it did not decode.
template <class T, class Decode>
Result<void> take(const Json& value, Decode decode, std::optional<T>& into) {
  auto decoded = decode(value);
  if (!decoded) return Err{decoded.error()};
  // Reached only on success, so a failed decode leaves the field as it was. Where T is itself an
  // optional, a JSON null still fills the outer optional and leaves the inner one empty.
  into = std::move(decoded.value());
  return {};
}

// The fields of one variant while they are collected. Optional fields are
// already "given" as absent.
struct Fields {
  // Empty here means "not given"; `finish` turns that into a missing-field error when the variant
  // requires the field.
  std::optional<std::string> id, text, item;
  std::optional<bool> enabled;
  // The outer optional is filled from the start and the inner one is empty. `finish` dereferences
  // the outer one without a check and relies on this default when the key is absent.
  std::optional<std::optional<bool>> checked = std::optional<bool>();
  // Holds the `text` of a Predefined entry, which may be null or absent, unlike the required
  // `text` of an Item or Submenu.
  std::optional<std::optional<std::string>> label = std::optional<std::string>();
  std::optional<std::vector<PopupMenuEntry>> items;
};

Result<std::vector<PopupMenuEntry>> decode_entries_at(const Json& value, bool nested,
                                                      std::size_t depth);

// Decodes one field of the variant by name; names that are no field of it are
// skipped without looking at the value.
// depth: that of the entry whose field this is.
Result<void> decode_field(Tag tag, std::string_view key, const Json& value, Fields& fields,
                          std::size_t depth) {
  // Entries below a submenu are always decoded as nested, whatever the flag of the submenu itself.
  // Their array lies one level below the entry: an entry at depth 3 has its `items` at 4.
  const auto nested_entries = [depth](const Json& items) {
    return decode_entries_at(items, true, depth + 1);
  };
  switch (tag) {
    case Tag::Item:
      if (key == "id") return take(value, text_field, fields.id);
      if (key == "text") return take(value, text_field, fields.text);
      if (key == "enabled") return take(value, bool_field, fields.enabled);
      if (key == "checked") return take(value, optional_bool_field, fields.checked);
      return {};
    case Tag::Separator:
      // A separator has no fields, so whatever else its object carries is ignored.
      return {};
    case Tag::Submenu:
      if (key == "text") return take(value, text_field, fields.text);
      if (key == "enabled") return take(value, bool_field, fields.enabled);
      if (key == "items") return take(value, nested_entries, fields.items);
      return {};
    case Tag::Predefined:
      if (key == "item") return take(value, text_field, fields.item);
      if (key == "text") return take(value, optional_text_field, fields.label);
      return {};
  }
  return {};
}

// The variant's fields in declaration order, as the array form gives them.
std::vector<std::string_view> field_order(Tag tag) {
  // These names must be ones `decode_field` knows for the same tag. It skips unknown names
  // silently, so a mismatch would drop the value at that position.
  switch (tag) {
    case Tag::Item:
      return {"id", "text", "enabled", "checked"};
    case Tag::Separator:
      return {};
    case Tag::Submenu:
      return {"text", "enabled", "items"};
    case Tag::Predefined:
      return {"item", "text"};
  }
  return {};
}

// Used only in the length error of the array form; the names accepted as input are those in
// `kTagNames`.
std::string_view variant_name(Tag tag) {
  switch (tag) {
    case Tag::Item:
      return "Item";
    case Tag::Separator:
      return "Separator";
    case Tag::Submenu:
      return "Submenu";
    case Tag::Predefined:
      return "Predefined";
  }
  return "";
}

// The first required field that was not given, in declaration order.
Result<PopupMenuEntry> finish(Tag tag, Fields fields) {
  // Takes the fields by value so that strings and submenu entries can be moved into the result.
  // The checks must precede the dereferences, as a required field may still be empty here.
  switch (tag) {
    case Tag::Item:
      if (!fields.id) return missing_field("id");
      if (!fields.text) return missing_field("text");
      if (!fields.enabled) return missing_field("enabled");
      return PopupMenuEntry{PopupMenuEntry::Item{std::move(*fields.id), std::move(*fields.text),
                                                 *fields.enabled, *fields.checked}};
    case Tag::Separator:
      return PopupMenuEntry{PopupMenuEntry::Separator{}};
    case Tag::Submenu:
      if (!fields.text) return missing_field("text");
      if (!fields.enabled) return missing_field("enabled");
      if (!fields.items) return missing_field("items");
      return PopupMenuEntry{PopupMenuEntry::Submenu{std::move(*fields.text), *fields.enabled,
                                                    std::move(*fields.items)}};
    case Tag::Predefined:
      if (!fields.item) return missing_field("item");
      return PopupMenuEntry{
          PopupMenuEntry::Predefined{std::move(*fields.item), std::move(*fields.label)}};
  }
  return missing_field("kind");
}

Result<PopupMenuEntry> decode_object(const Json& object, bool nested, std::size_t depth) {
  // The tag comes first: nothing about the fields is reported before it.
  const auto kind = object.find("kind");
  if (kind == object.end()) return missing_field("kind");
  auto tag = decode_tag(*kind, nested);
  if (!tag) return Err{tag.error()};
  Fields fields;
  // Members in ascending key order, as the reader holds them.
  for (const auto& [key, value] : object.items()) {
    // Already decoded above; the tag is not a field of any variant.
    if (key == "kind") continue;
    // Bad values are reported before missing ones: {"kind":"item","text":5} fails on the type of
    // `text`, not on the absent `id`. With several bad values, the smallest key is reported.
    if (auto decoded = decode_field(*tag, key, value, fields, depth); !decoded) {
      return Err{decoded.error()};
    }
  }
  return finish(*tag, std::move(fields));
}

// Expects the tag, then every field of the variant by position, as in ["item", "a", "Open", true,
// null]. Unlike in the object form, optional fields cannot be left out here; they are given as
// null.
Result<PopupMenuEntry> decode_array(const Json& array, bool nested, std::size_t depth) {
  if (array.empty()) return missing_field("kind");
  auto tag = decode_tag(array[0], nested);
  if (!tag) return Err{tag.error()};
  const auto order = field_order(*tag);
  const std::size_t given = array.size() - 1;
  Fields fields;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Checked inside the loop so that a bad value at an earlier position is reported first.
    // ["item", "a"] decodes `id`, then fails at i = 1 with length 1 where 4 elements are expected.
    if (i >= given) {
      return invalid_length(
          given, "struct variant PopupMenuEntry::" + std::string(variant_name(*tag)) + " with " +
                     std::to_string(order.size()) + " elements");
    }
    if (auto decoded = decode_field(*tag, order[i], array[i + 1], fields, depth); !decoded) {
      return Err{decoded.error()};
    }
  }
  // Surplus elements are refused, whereas surplus object members are skipped: ["separator", 1]
  // fails with length 1 against 0 elements.
  if (given > order.size()) {
    return invalid_length(given, std::to_string(order.size()) + " elements in sequence");
  }
  return finish(*tag, std::move(fields));
}

Result<PopupMenuEntry> decode_entry_at(const Json& value, bool nested, std::size_t depth) {
  if (value.is_object()) return decode_object(value, nested, depth);
  if (value.is_array()) return decode_array(value, nested, depth);
  return invalid_type(value, "internally tagged enum PopupMenuEntry");
}

Result<std::vector<PopupMenuEntry>> decode_entries_at(const Json& value, bool nested,
                                                      std::size_t depth) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  // Tested before any element is decoded, so the recursion stops here. An array at depth 126 may
  // hold entries, at 127; one at depth 128 may only be empty.
  if (!value.empty() && depth + 1 > kMaxDepth) return Err{"recursion limit exceeded"};
  std::vector<PopupMenuEntry> entries;
  entries.reserve(value.size());
  for (const auto& element : value) {
    auto entry = decode_entry_at(element, nested, depth + 1);
    if (!entry) return Err{entry.error()};
    entries.push_back(std::move(entry.value()));
  }
  return entries;
}

Result<double> coordinate(const Json& value) {
  // Integers are accepted too and converted to double; numeric strings are not.
  if (!value.is_number()) return invalid_type(value, "f64");
  return value.get<double>();
}

}  // namespace

Result<PopupMenuEntry> decode_popup_entry(const Json& value, bool nested) {
  // Treats the value as an element of the top-level `items`, so the depth limit applies just as it
  // does to a whole list.
  return decode_entry_at(value, nested, kItemsDepth + 1);
}

Result<std::vector<PopupMenuEntry>> decode_popup_entries(const Json& value, bool nested) {
  return decode_entries_at(value, nested, kItemsDepth);
}

Result<PopupPosition> decode_popup_position(const Json& value) {
  if (value.is_object()) {
    std::optional<double> x, y;
    for (const auto& [key, member] : value.items()) {
      // Other members are skipped without a look at their values.
      if (key != "x" && key != "y") continue;
      auto number = coordinate(member);
      if (!number) return Err{number.error()};
      (key == "x" ? x : y) = number.value();
    }
    // Missing members are reported only after the given ones have decoded, so {"y":"a"} fails on
    // the type of `y` rather than on the absent `x`.
    if (!x) return missing_field("x");
    if (!y) return missing_field("y");
    return PopupPosition{*x, *y};
  }
  if (value.is_array()) {
    constexpr std::string_view kExpected = "struct PopupPosition with 2 elements";
    std::array<double, 2> point{};
    for (std::size_t i = 0; i < point.size(); ++i) {
      // The length reported is the number of elements present, since `i` is the first index
      // without one: [5] gives length 1.
      if (i >= value.size()) return invalid_length(i, kExpected);
      auto number = coordinate(value[i]);
      if (!number) return Err{number.error()};
      point[i] = number.value();
    }
    // The array form takes exactly two elements; a third is an error, not ignored.
    if (value.size() > point.size()) return invalid_length(value.size(), "fewer elements in array");
    return PopupPosition{point[0], point[1]};
  }
  return invalid_type(value, "struct PopupPosition");
}

Result<ShowPopupMenuArgs> decode_show_popup_menu_args(const platform::CommandCall& call) {
  ShowPopupMenuArgs args;
  // Two kinds of failure are kept apart: an error from `arg_member` is passed on unchanged, while
  // a null pointer means that the key is absent.
  auto items = platform::arg_member(call, "items");
  if (!items) return Err{items.error()};
  if (items.value() == nullptr) {
    return Err{platform::invalid_args_text("items", call.name,
                                           "command " + call.name + " missing required key items")};
  }
  // A JSON null for `items` gets this far and fails as an invalid type, because only `at` may be
  // null.
  auto entries = decode_popup_entries(*items.value());
  if (!entries) return Err{platform::invalid_args_text("items", call.name, entries.error())};
  args.items = std::move(entries.value());

  // Looked up only once `items` has decoded, so a fault in `items` is the one reported when both
  // are bad.
  auto at = platform::arg_member(call, "at");
  if (!at) return Err{at.error()};
  // An absent `at` and an explicit null mean the same: `args.at` is not assigned.
  if (at.value() != nullptr && !at.value()->is_null()) {
    auto position = decode_popup_position(*at.value());
    if (!position) return Err{platform::invalid_args_text("at", call.name, position.error())};
    args.at = position.value();
  }
  return args;
}

}  // namespace orvo::popup
