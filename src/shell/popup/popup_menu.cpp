#include "shell/popup/popup_menu.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/runtime.hpp"
#include "platform/window.hpp"
#include "shell/core/log.hpp"

namespace orvo::popup {
namespace {

using platform::Err;
using platform::Json;
using platform::MenuItem;
using platform::Result;

std::atomic<std::uint64_t> popup_counter{1};

std::optional<platform::PredefinedItem> predefined_by_name(std::string_view name) {
  using platform::PredefinedItem;
  if (name == "Cut") return PredefinedItem::Cut;
  if (name == "Copy") return PredefinedItem::Copy;
  if (name == "Paste") return PredefinedItem::Paste;
  if (name == "Undo") return PredefinedItem::Undo;
  if (name == "Redo") return PredefinedItem::Redo;
  if (name == "SelectAll") return PredefinedItem::SelectAll;
  return std::nullopt;
}

// Appends the native item of one entry, if it has one.
Result<void> build_entry(const platform::App& app, std::uint64_t n, const PopupMenuEntry& entry,
                         std::vector<MenuItem>& out) {
  using E = PopupMenuEntry;
  Result<MenuItem> made = Err{""};
  if (const auto* item = std::get_if<E::Item>(&entry.value)) {
    std::string id = popup_item_id(n, item->id);
    made =
        item->checked
            ? platform::make_check_menu_item(app, std::move(id), item->text, item->enabled,
                                             *item->checked, std::nullopt)
            : platform::make_menu_item(app, std::move(id), item->text, item->enabled, std::nullopt);
  } else if (std::holds_alternative<E::Separator>(entry.value)) {
    made = platform::make_separator(app);
  } else if (const auto* submenu = std::get_if<E::Submenu>(&entry.value)) {
    auto children = build_popup_items(app, n, submenu->items);
    if (!children) return Err{children.error()};
    made =
        platform::make_submenu(app, submenu->text, submenu->enabled, std::move(children.value()));
  } else {
    const auto& predefined = std::get<E::Predefined>(entry.value);
    const auto which = predefined_by_name(predefined.item);
    if (!which) return {};  // not one the platform offers: left out
    made = platform::make_predefined_item(app, *which, predefined.text);
  }
  if (!made) return Err{made.error()};
  out.push_back(std::move(made.value()));
  return {};
}

void append_escaped(std::string& out, char32_t c, std::string_view utf8) {
  switch (c) {
    case U'"':
      out += "\\\"";
      return;
    case U'\\':
      out += "\\\\";
      return;
    case U'\0':
      out += "\\0";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\n':
      out += "\\n";
      return;
    default:
      break;
  }
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
    out += escape;
    return;
  }
  out += utf8;
}

// The length of the UTF-8 sequence that starts with the byte (1 for a byte
// that starts none, so that a broken text still advances).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

// What one call carries from the show to its answer.
struct PendingPopup {
  platform::CommandCall call;
  std::uint64_t n = 0;
  platform::Receiver<std::string> receiver;
  std::optional<platform::Sender<std::string>> own_sender;  // kept when the slot was not armed
  std::chrono::steady_clock::time_point shown_at;
  std::chrono::nanoseconds choice_wait{};
};

void finish_popup(PendingPopup& pending, Result<std::optional<std::string>> joined) {
  const platform::App& app = *pending.call.app;
  if (!joined) {
    pending.call.responder.reject(joined.error());
    return;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - pending.shown_at);
  core::log_line(app, "popup #" + std::to_string(pending.n) + " closed after " +
                          std::to_string(elapsed.count()) + "ms");
  if (joined.value()) {
    pending.call.responder.reject(*joined.value());
    return;
  }
  auto answer = await_popup_choice(pending.receiver, pending.n, pending.choice_wait);
  clear_popup_selection(app.try_state<PopupMenuSelection>(), pending.n);
  core::log_line(app, "popup #" + std::to_string(pending.n) + " selected " + debug_answer(answer));
  pending.call.responder.resolve(answer ? Json(*answer) : Json(nullptr));
}

}  // namespace

std::uint64_t next_popup_number() {
  return popup_counter.fetch_add(1);
}

std::string popup_item_id(std::uint64_t n, std::string_view id) {
  return selection_prefix(n) + std::string(id);
}

std::string selection_prefix(std::uint64_t n) {
  return std::string(kPopupPrefix) + std::to_string(n) + ":";
}

Result<std::vector<MenuItem>> build_popup_items(const platform::App& app, std::uint64_t n,
                                                const std::vector<PopupMenuEntry>& entries) {
  std::vector<MenuItem> items;
  items.reserve(entries.size());
  for (const auto& entry : entries) {
    if (auto built = build_entry(app, n, entry, items); !built) return Err{built.error()};
  }
  return items;
}

bool arm_popup_selection(PopupMenuSelection* slot, std::uint64_t n,
                         std::optional<platform::Sender<std::string>>& sender) {
  if (slot == nullptr || !sender) return false;
  auto guard = slot->lock();
  if (guard.poisoned()) return false;
  // The earlier popup's sender goes: its channel closes and its wait ends.
  guard->reset();
  guard->emplace(ArmedPopup{n, std::move(*sender)});
  sender.reset();
  return true;
}

void clear_popup_selection(PopupMenuSelection* slot, std::uint64_t n) {
  if (slot == nullptr) return;
  auto guard = slot->lock();
  if (guard.poisoned()) return;
  // The popup that replaced this one still waits for its choice.
  if (guard->has_value() && (*guard)->n == n) guard->reset();
}

std::optional<std::string> selection_answer(std::uint64_t n, const std::string& message) {
  const std::string prefix = selection_prefix(n);
  if (!message.starts_with(prefix)) return std::nullopt;
  return message.substr(prefix.size());
}

std::optional<std::string> await_popup_choice(platform::Receiver<std::string>& receiver,
                                              std::uint64_t n, std::chrono::nanoseconds wait) {
  auto [status, message] = receiver.recv_timeout(wait);
  if (status != platform::RecvStatus::Received || !message) return std::nullopt;
  return selection_answer(n, *message);
}

std::string debug_answer(const std::optional<std::string>& answer) {
  if (!answer) return "None";
  std::string out = "Some(\"";
  const std::string& text = *answer;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = std::min(sequence_length(lead), text.size() - i);
    char32_t c = lead;
    if (length > 1) {
      c = lead & (0x7f >> length);
      for (std::size_t k = 1; k < length; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
      }
    }
    append_escaped(out, c, std::string_view(text).substr(i, length));
    i += length;
  }
  out += "\")";
  return out;
}

void show_popup_menu(platform::CommandCall call, std::chrono::nanoseconds choice_wait) {
  auto args = decode_show_popup_menu_args(call);
  if (!args) {
    call.responder.reject(args.error());
    return;
  }
  const platform::App app = *call.app;
  const std::uint64_t n = next_popup_number();
  auto items = build_popup_items(app, n, args->items);
  if (!items) {
    call.responder.reject(items.error());
    return;
  }
  auto menu = platform::make_menu(app, std::move(items.value()));
  if (!menu) {
    call.responder.reject(menu.error());
    return;
  }
  auto window = call.window;
  if (!window) {
    call.responder.reject("the calling window is gone");
    return;
  }

  auto [sender, receiver] = platform::make_channel<std::string>();
  auto pending = std::make_shared<PendingPopup>(
      PendingPopup{std::move(call), n, std::move(receiver), std::move(sender), {}, choice_wait});
  arm_popup_selection(app.try_state<PopupMenuSelection>(), n, pending->own_sender);
  core::log_line(app, "popup #" + std::to_string(n) + " open (" +
                          std::to_string(args->items.size()) + " entries)");

  pending->shown_at = std::chrono::steady_clock::now();
  std::optional<platform::LogicalPosition> at;
  if (args->at) at = platform::LogicalPosition{args->at->x, args->at->y};
  auto shown_menu = std::make_shared<platform::Menu>(std::move(menu.value()));
  // The modal menu blocks its thread until dismissed, so it never runs on a
  // worker; the worker only comes back for the answer.
  app.runtime().spawn_blocking<std::optional<std::string>>(
      [window, shown_menu, at]() -> std::optional<std::string> {
        auto shown = window->popup_menu(*shown_menu, at);
        if (!shown) return shown.error();
        return std::nullopt;
      },
      [pending](Result<std::optional<std::string>> joined) {
        finish_popup(*pending, std::move(joined));
      });
}

}  // namespace orvo::popup
