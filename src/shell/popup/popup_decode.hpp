#pragma once
// The JSON form in which a page describes a popup menu, and its decoding.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/command.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace orvo::popup {

// One entry of a popup menu. The JSON tag of each variant is its name in
// lower case; in a submenu's items the tag may also be the variant's ordinal
// (0 item, 1 separator, 2 submenu, 3 predefined).
struct PopupMenuEntry {
  struct Item {
    std::string id;
    std::string text;
    bool enabled = false;
    std::optional<bool> checked;  // nullopt: a plain item; else a check item
    bool operator==(const Item&) const = default;
  };
  struct Separator {
    bool operator==(const Separator&) const = default;
  };
  struct Submenu {
    std::string text;
    bool enabled = false;
    std::vector<PopupMenuEntry> items;
    bool operator==(const Submenu&) const;
  };
  struct Predefined {
    std::string item;                 // which predefined item; any text decodes
    std::optional<std::string> text;  // replaces the platform's label
    bool operator==(const Predefined&) const = default;
  };

  std::variant<Item, Separator, Submenu, Predefined> value;
  bool operator==(const PopupMenuEntry&) const = default;
};

// A point in logical pixels relative to the calling window.
struct PopupPosition {
  double x = 0;
  double y = 0;
  bool operator==(const PopupPosition&) const = default;
};

// The arguments of show_popup_menu.
struct ShowPopupMenuArgs {
  std::vector<PopupMenuEntry> items;
  std::optional<PopupPosition> at;
};

// One entry, from an object ({"kind": tag, fields...}) or an array
// ([tag, fields in declaration order]). nested: an element of a submenu's
// items, where an ordinal tag is accepted too. Err is the decoder's text, e.g.
// "missing field `id`". Values nest at most 128 deep counted from a call's
// payload, as entries of `items` (3, plus 2 per submenu level); an entry
// deeper than that fails with "recursion limit exceeded".
platform::Result<PopupMenuEntry> decode_popup_entry(const platform::Json& value,
                                                    bool nested = false);
// A JSON array of entries, decoded in order up to the first failure.
platform::Result<std::vector<PopupMenuEntry>> decode_popup_entries(const platform::Json& value,
                                                                   bool nested = false);
// {"x": number, "y": number} or [x, y].
platform::Result<PopupPosition> decode_popup_position(const platform::Json& value);

// Takes `items`, then `at` from the call; Err is the whole invalid-args text
// naming the key that failed.
platform::Result<ShowPopupMenuArgs> decode_show_popup_menu_args(const platform::CommandCall& call);

}  // namespace orvo::popup
