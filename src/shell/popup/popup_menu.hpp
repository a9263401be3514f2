#pragma once
// show_popup_menu: a native popup menu on the calling window, answered with
// the chosen entry's id.
//
// The choice does not come back from the show: it arrives as a menu event,
// which the application's menu handler sends into the channel armed in
// PopupMenuSelection. Native item ids carry the popup's number
// ("popup:{n}:{id}") so that a choice meant for another popup answers null.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/channel.hpp"
#include "platform/command.hpp"
#include "platform/menu.hpp"
#include "shell/popup/popup_decode.hpp"
#include "shell/popup/selection.hpp"

namespace orvo::popup {

// What every popup item id begins with; menu events route by it.
inline constexpr std::string_view kPopupPrefix = "popup:";
// How long a call waits for the choice's menu event after the menu closed.
inline constexpr std::chrono::nanoseconds kChoiceWait = std::chrono::milliseconds(400);

// Takes the next number from the process-wide popup_counter (first 1).
std::uint64_t next_popup_number();
// "popup:{n}:{id}"
std::string popup_item_id(std::uint64_t n, std::string_view id);
// "popup:{n}:" — the colon keeps popup 3 from matching the ids of popup 31.
std::string selection_prefix(std::uint64_t n);

// The native items of the entries; predefined entries other than Cut, Copy,
// Paste, Undo, Redo and SelectAll are left out. The first failure of any
// constructor, at any depth, ends the build.
platform::Result<std::vector<platform::MenuItem>> build_popup_items(
    const platform::App& app, std::uint64_t n, const std::vector<PopupMenuEntry>& entries);

// Moves popup n's sender into the slot (releasing the one it held) and
// returns true; leaves it with the caller when there is no slot or its lock
// is poisoned.
bool arm_popup_selection(PopupMenuSelection* slot, std::uint64_t n,
                         std::optional<platform::Sender<std::string>>& sender);
// Empties the slot if popup n armed it: a later popup that took the slot
// keeps it. A poisoned lock leaves it alone.
void clear_popup_selection(PopupMenuSelection* slot, std::uint64_t n);

// The answer for the first message of popup n's channel: the rest after the
// selection prefix, or nullopt when the message is another popup's.
std::optional<std::string> selection_answer(std::uint64_t n, const std::string& message);
// Waits up to `wait` for one message; nullopt on time-out, a closed channel or
// a message of another popup.
std::optional<std::string> await_popup_choice(platform::Receiver<std::string>& receiver,
                                              std::uint64_t n, std::chrono::nanoseconds wait);
// The answer as the log shows it: None, or Some("...") with \" \\ and
// control characters escaped.
std::string debug_answer(const std::optional<std::string>& answer);

// The command body, run as a task on the runtime; answers the call.
void show_popup_menu(platform::CommandCall call,
                     std::chrono::nanoseconds choice_wait = kChoiceWait);

}  // namespace orvo::popup
