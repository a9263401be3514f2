#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/channel.hpp"
#include "shell/popup/popup_menu.hpp"
#include "unit/commands/call_harness.hpp"

namespace orvo::popup {
namespace {

using platform::Json;
using platform::MenuItem;
using test_commands::Answer;
using test_commands::failure;
using test_commands::ShellApp;
using test_commands::ShellOptions;
using test_commands::success;
using E = PopupMenuEntry;
using namespace std::chrono_literals;

std::string log_text(const ShellApp& shell) {
  std::ifstream in(shell.folders().log / "desktop.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool logged(const ShellApp& shell, const std::string& line) {
  return log_text(shell).find(line) != std::string::npos;
}

std::string popup(std::uint64_t n) {
  return "popup #" + std::to_string(n) + " ";
}

void poison(PopupMenuSelection& selection) {
  try {
    auto guard = selection.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

const Json kCopyMenu = Json::parse(R"({"items":[
    {"kind":"item","id":"copy","text":"Copy","enabled":true},
    {"kind":"separator"},
    {"kind":"predefined","item":"Quit"}]})");

bool names_at(const std::optional<Answer>& answer) {
  return answer && !answer->ok && answer->value.is_string() &&
         answer->value.get<std::string>().starts_with(
             "invalid args `at` for command `show_popup_menu`: ");
}

// The number the next call takes: this one is used up here.
std::uint64_t number_after_next() {
  return next_popup_number() + 1;
}

// ---- numbering and prefixes ----

TEST(PopupNumbers, IdsAndPrefixes) {
  EXPECT_EQ(popup_item_id(3, "copy"), "popup:3:copy");
  EXPECT_EQ(popup_item_id(3, ""), "popup:3:");
  EXPECT_EQ(selection_prefix(31), "popup:31:");
  const auto n = next_popup_number();
  EXPECT_EQ(next_popup_number(), n + 1);
}

TEST(SelectionAnswer, OnlyThisPopupsPrefixAnswers) {
  struct Case {
    std::uint64_t n;
    std::string message;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {3, "popup:3:copy", "copy"},
      {3, "popup:3:", ""},
      {3, "popup:3:a:b", "a:b"},
      {3, "popup:31:copy", std::nullopt},
      {31, "popup:3:1:copy", std::nullopt},
      {3, "popup:2:x", std::nullopt},
      {3, "popup:3", std::nullopt},
      {3, "Popup:3:copy", std::nullopt},
      {3, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(selection_answer(c.n, c.message), c.answer) << c.message;
}

TEST(DebugAnswer, NoneOrSomeWithEscapes) {
  struct Case {
    std::optional<std::string> answer;
    std::string shown;
  };
  const Case cases[] = {
      {std::nullopt, "None"},
      {"", "Some(\"\")"},
      {"copy", "Some(\"copy\")"},
      {"a:b", "Some(\"a:b\")"},
      {"say \"hi\"", "Some(\"say \\\"hi\\\"\")"},
      {"C:\\x", "Some(\"C:\\\\x\")"},
      {"it's", "Some(\"it's\")"},
      {"l1\nl2\tt\r", "Some(\"l1\\nl2\\tt\\r\")"},
      {std::string("nul\0", 4), "Some(\"nul\\0\")"},
      {"\x1b[0m\x7f", "Some(\"\\u{1b}[0m\\u{7f}\")"},
      {"\xC2\x85", "Some(\"\\u{85}\")"},
      {"显示 é", "Some(\"显示 é\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_answer(c.answer), c.shown);
}

// ---- the selection slot ----

TEST(Selection, ArmingReleasesTheEarlierSenderSoItsWaitEndsWithNothing) {
  PopupMenuSelection slot;
  auto [first_sender, first] = platform::make_channel<std::string>();
  std::optional<platform::Sender<std::string>> one(std::move(first_sender));
  ASSERT_TRUE(arm_popup_selection(&slot, 1, one));
  EXPECT_FALSE(one);  // moved into the slot
  auto [second_sender, second] = platform::make_channel<std::string>();
  std::optional<platform::Sender<std::string>> two(std::move(second_sender));
  ASSERT_TRUE(arm_popup_selection(&slot, 2, two));
  // The first channel has no sender left: the wait ends at once, however long.
  EXPECT_EQ(await_popup_choice(first, 1, std::chrono::hours(1)), std::nullopt);
  // The second is armed: a choice sent through the slot reaches it.
  {
    auto guard = slot.lock();
    ASSERT_TRUE(guard->has_value());
    ASSERT_TRUE((*guard)->sender.send("popup:2:x").ok());
  }
  EXPECT_EQ(await_popup_choice(second, 2, std::chrono::hours(1)), "x");
  // The first popup's end leaves the second armed; only its own end clears it.
  clear_popup_selection(&slot, 1);
  ASSERT_TRUE(slot.lock()->has_value());
  {
    auto guard = slot.lock();
    ASSERT_TRUE((*guard)->sender.send("popup:2:y").ok());
  }
  EXPECT_EQ(await_popup_choice(second, 2, std::chrono::hours(1)), "y");
  clear_popup_selection(&slot, 2);
  EXPECT_FALSE(slot.lock()->has_value());
  EXPECT_EQ(await_popup_choice(second, 2, std::chrono::hours(1)), std::nullopt);
}

TEST(Selection, MessageOfAnotherPopupWaitingInTheChannelAnswersNull) {
  auto [sender, receiver] = platform::make_channel<std::string>();
  ASSERT_TRUE(sender.send("popup:2:x").ok());
  ASSERT_TRUE(sender.send("popup:3:x").ok());
  // Only the first message is read.
  EXPECT_EQ(await_popup_choice(receiver, 3, std::chrono::hours(1)), std::nullopt);
}

TEST(Selection, AbsentOrPoisonedSlotLeavesTheSenderWithTheCall) {
  auto [sender, receiver] = platform::make_channel<std::string>();
  std::optional<platform::Sender<std::string>> own(std::move(sender));
  EXPECT_FALSE(arm_popup_selection(nullptr, 1, own));
  EXPECT_TRUE(own);
  PopupMenuSelection slot;
  poison(slot);
  EXPECT_FALSE(arm_popup_selection(&slot, 1, own));
  EXPECT_TRUE(own);
  // With its sender kept, the call's wait runs to its time-out.
  EXPECT_EQ(await_popup_choice(receiver, 1, 1ms), std::nullopt);
  clear_popup_selection(nullptr, 1);
  clear_popup_selection(&slot, 1);
}

TEST(Selection, ClearingOnAPoisonedLockKeepsWhatTheSlotHolds) {
  PopupMenuSelection slot;
  auto [sender, receiver] = platform::make_channel<std::string>();
  std::optional<platform::Sender<std::string>> own(std::move(sender));
  ASSERT_TRUE(arm_popup_selection(&slot, 1, own));
  poison(slot);
  clear_popup_selection(&slot, 1);
  EXPECT_TRUE(slot.lock()->has_value());
}

// ---- building ----

TEST(BuildPopupItems, NativeItemsCarryThePopupNumber) {
  ShellApp shell;
  auto entries = decode_popup_entries(Json::parse(R"([
      {"kind":"item","id":"open","text":"Open","enabled":true},
      {"kind":"item","id":"wrap","text":"Wrap","enabled":false,"checked":true},
      {"kind":"separator"},
      {"kind":"submenu","text":"More","enabled":true,"items":[
          {"kind":"item","id":"","text":"Deep","enabled":true,"checked":false},
          {"kind":"predefined","item":"Copy","text":"Copy it"}]},
      {"kind":"predefined","item":"Quit"},
      {"kind":"predefined","item":"copy"},
      {"kind":"predefined","item":"Select All"},
      {"kind":"predefined","item":"SelectAll"}])"));
  ASSERT_TRUE(entries.ok()) << entries.error();
  auto built = build_popup_items(shell.app(), 7, entries.value());
  ASSERT_TRUE(built.ok()) << built.error();
  const auto& items = built.value();
  ASSERT_EQ(items.size(), 5u);  // three predefined names are none of the six
  EXPECT_EQ(items[0].kind, MenuItem::Kind::Plain);
  EXPECT_EQ(items[0].id, "popup:7:open");
  EXPECT_EQ(items[0].text, "Open");
  EXPECT_TRUE(items[0].enabled);
  EXPECT_FALSE(items[0].accelerator);
  EXPECT_EQ(items[1].kind, MenuItem::Kind::Check);
  EXPECT_EQ(items[1].id, "popup:7:wrap");
  EXPECT_FALSE(items[1].enabled);
  EXPECT_TRUE(items[1].checked);
  EXPECT_EQ(items[2].kind, MenuItem::Kind::Separator);
  EXPECT_EQ(items[3].kind, MenuItem::Kind::Submenu);
  EXPECT_EQ(items[3].text, "More");
  ASSERT_EQ(items[3].items.size(), 2u);
  EXPECT_EQ(items[3].items[0].kind, MenuItem::Kind::Check);
  EXPECT_EQ(items[3].items[0].id, "popup:7:");
  EXPECT_FALSE(items[3].items[0].checked);
  EXPECT_EQ(items[3].items[1].kind, MenuItem::Kind::Predefined);
  EXPECT_EQ(items[3].items[1].predefined, platform::PredefinedItem::Copy);
  EXPECT_EQ(items[3].items[1].text, "Copy it");
  EXPECT_EQ(items[4].kind, MenuItem::Kind::Predefined);
  EXPECT_EQ(items[4].predefined, platform::PredefinedItem::SelectAll);
}

TEST(BuildPopupItems, EveryPredefinedNameMapsToItsItem) {
  ShellApp shell;
  using platform::PredefinedItem;
  const std::pair<const char*, PredefinedItem> names[] = {
      {"Cut", PredefinedItem::Cut},     {"Copy", PredefinedItem::Copy},
      {"Paste", PredefinedItem::Paste}, {"Undo", PredefinedItem::Undo},
      {"Redo", PredefinedItem::Redo},   {"SelectAll", PredefinedItem::SelectAll}};
  for (const auto& [name, which] : names) {
    auto built = build_popup_items(shell.app(), 1, {E{E::Predefined{name, std::nullopt}}});
    ASSERT_TRUE(built.ok());
    ASSERT_EQ(built.value().size(), 1u) << name;
    EXPECT_EQ(built.value()[0].predefined, which) << name;
  }
  auto empty = build_popup_items(shell.app(), 1, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
}

TEST(BuildPopupItems, AFailureAtAnyDepthEndsTheBuild) {
  ShellApp shell;
  shell.backend().fail_menu_items("menu item refused");
  auto nested = decode_popup_entries(
      Json::parse(R"([["submenu","S",true,[["submenu","T",true,[["item","x","X",true,null]]]]]])"));
  ASSERT_TRUE(nested.ok());
  auto built = build_popup_items(shell.app(), 1, nested.value());
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "menu item refused");
}

// ---- the whole command ----

TEST(ShowPopupMenu, ChosenItemAnswersItsIdAndLogsThreeLines) {
  ShellApp shell;
  const auto n = number_after_next();
  shell.backend().script_popup_choice("popup:" + std::to_string(n) + ":copy");
  EXPECT_EQ(shell.call("show_popup_menu", kCopyMenu), success("copy"));
  EXPECT_TRUE(logged(shell, popup(n) + "open (3 entries)"));
  EXPECT_TRUE(logged(shell, popup(n) + "closed after "));
  EXPECT_TRUE(logged(shell, popup(n) + "selected Some(\"copy\")"));
  const auto popups = shell.backend().popups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].window_label, "main");
  EXPECT_FALSE(popups[0].at);
  ASSERT_EQ(popups[0].menu.items.size(), 2u);  // Quit is left out
  EXPECT_EQ(popups[0].menu.items[0].id, "popup:" + std::to_string(n) + ":copy");
  // Answered, the slot is empty again.
  EXPECT_FALSE(shell.app().try_state<PopupMenuSelection>()->lock()->has_value());
}

TEST(ShowPopupMenu, EmptyAndColonIdsAreAnsweredWhole) {
  ShellApp shell;
  for (const char* id : {"", "a:b", "popup:1:x"}) {
    const auto n = number_after_next();
    shell.backend().script_popup_choice("popup:" + std::to_string(n) + ":" + id);
    Json payload = {
        {"items",
         Json::array({Json{{"kind", "item"}, {"id", id}, {"text", "T"}, {"enabled", true}}})}};
    EXPECT_EQ(shell.call("show_popup_menu", payload), success(id)) << id;
  }
}

TEST(ShowPopupMenu, DismissedMenuAnswersNull) {
  ShellApp shell;
  const auto n = number_after_next();
  shell.backend().script_popup_choice(std::nullopt);
  EXPECT_EQ(shell.call("show_popup_menu", Json{{"items", Json::array()}}), success(nullptr));
  EXPECT_TRUE(logged(shell, popup(n) + "open (0 entries)"));
  EXPECT_TRUE(logged(shell, popup(n) + "closed after "));
  EXPECT_TRUE(logged(shell, popup(n) + "selected None"));
  const auto popups = shell.backend().popups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_TRUE(popups[0].menu.items.empty());
}

TEST(ShowPopupMenu, ChoicesWithoutThisPopupsPrefixAnswerNull) {
  ShellApp shell;
  const auto n = number_after_next();
  // Another popup's item, then an id of the platform's own (a predefined item).
  shell.backend().script_popup_choice("popup:" + std::to_string(n + 1000) + ":copy");
  EXPECT_EQ(shell.call("show_popup_menu", kCopyMenu), success(nullptr));
  EXPECT_TRUE(logged(shell, popup(n) + "selected None"));
  shell.backend().script_popup_choice("predefined-copy");
  EXPECT_EQ(shell.call("show_popup_menu", kCopyMenu), success(nullptr));
}

// Waits without pumping the loop, so that shown menus stay open meanwhile.
bool wait_for_line(const ShellApp& shell, const std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!logged(shell, line)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ShowPopupMenu, SecondPopupArmingWhileTheFirstIsOpenLeavesTheFirstWithoutASender) {
  ShellApp shell;
  const auto first_n = number_after_next();
  const auto second_n = first_n + 1;
  // The choice made in the first menu reaches whichever sender is armed: the
  // second call's, which then holds another popup's message.
  shell.backend().script_popup_choice("popup:" + std::to_string(first_n) + ":copy");
  shell.backend().script_popup_choice(std::nullopt);
  auto first = shell.send("show_popup_menu", kCopyMenu);
  ASSERT_TRUE(wait_for_line(shell, popup(first_n) + "open (3 entries)"));
  auto second = shell.send("show_popup_menu", kCopyMenu);
  ASSERT_TRUE(wait_for_line(shell, popup(second_n) + "open (3 entries)"));
  EXPECT_EQ(shell.wait(first), success(nullptr));
  EXPECT_EQ(shell.wait(second), success(nullptr));
  EXPECT_TRUE(logged(shell, popup(first_n) + "selected None"));
  EXPECT_TRUE(logged(shell, popup(second_n) + "selected None"));
  EXPECT_EQ(shell.backend().popups().size(), 2u);
}

TEST(ShowPopupMenu, TheEndOfTheFirstPopupLeavesTheSecondItsChoice) {
  ShellApp shell;
  const auto first_n = number_after_next();
  const auto second_n = first_n + 1;
  shell.backend().script_popup_choice(std::nullopt);
  shell.backend().script_popup_choice("popup:" + std::to_string(second_n) + ":copy");
  // The first menu closed without a choice; its call still waits for one.
  auto [call, first] = shell.make_call("show_popup_menu", kCopyMenu);
  show_popup_menu(std::move(call), std::chrono::hours(1));
  shell.backend().pump_until([&] { return logged(shell, popup(first_n) + "closed after "); });
  // The second arms the slot: the first's wait ends, and its end must not
  // take the slot from the second.
  auto second = shell.send("show_popup_menu", kCopyMenu);
  EXPECT_EQ(shell.wait(first), success(nullptr));
  EXPECT_EQ(shell.wait(second), success("copy"));
  EXPECT_TRUE(logged(shell, popup(second_n) + "selected Some(\"copy\")"));
  EXPECT_FALSE(shell.app().try_state<PopupMenuSelection>()->lock()->has_value());
}

TEST(ShowPopupMenu, PositionIsHandedToTheWindow) {
  ShellApp shell;
  for (const char* at : {R"({"x":10,"y":20})", "[10,20]"}) {
    shell.backend().script_popup_choice(std::nullopt);
    Json payload = {{"items", Json::array()}, {"at", Json::parse(at)}};
    auto [call, slot] = shell.make_call("show_popup_menu", payload);
    show_popup_menu(std::move(call), 1ms);
    EXPECT_EQ(shell.wait(slot), success(nullptr));
  }
  const auto popups = shell.backend().popups();
  ASSERT_EQ(popups.size(), 2u);
  for (const auto& shown : popups) EXPECT_EQ(shown.at, (platform::LogicalPosition{10, 20}));
}

TEST(ShowPopupMenu, ArgumentsThatDoNotDecodeTakeNoNumberAndShowNothing) {
  ShellApp shell;
  const auto n = number_after_next();
  auto answer = shell.call("show_popup_menu", Json{{"items", Json::array({"x"})}});
  EXPECT_EQ(answer, failure("invalid args `items` for command `show_popup_menu`: invalid type: "
                            "string \"x\", expected internally tagged enum PopupMenuEntry"));
  EXPECT_TRUE(names_at(shell.call("show_popup_menu", Json{{"items", Json::array()}, {"at", 1}})));
  EXPECT_TRUE(shell.backend().popups().empty());
  EXPECT_FALSE(logged(shell, "popup #"));
  // The next call still has the number n.
  shell.backend().script_popup_choice("popup:" + std::to_string(n) + ":copy");
  EXPECT_EQ(shell.call("show_popup_menu", kCopyMenu), success("copy"));
}

TEST(ShowPopupMenu, BuildFailureUsesTheNumberUpAndLogsNothing) {
  ShellApp shell;
  const auto n = number_after_next();
  shell.backend().fail_menu_items("menu item refused");
  EXPECT_EQ(shell.call("show_popup_menu", kCopyMenu), failure("menu item refused"));
  EXPECT_TRUE(shell.backend().popups().empty());
  EXPECT_FALSE(logged(shell, "popup #"));
  EXPECT_FALSE(shell.app().try_state<PopupMenuSelection>()->lock()->has_value());
  shell.backend().fail_menu_items(std::nullopt);
  shell.backend().script_popup_choice("popup:" + std::to_string(n + 1) + ":copy");
  EXPECT_EQ(shell.call("show_popup_menu", kCopyMenu), success("copy"));
}

TEST(ShowPopupMenu, ShowFailureIsAnsweredAfterTheClosedLine) {
  ShellApp shell;
  const auto n = number_after_next();
  shell.backend().fail_popups("no pointer to show it at");
  EXPECT_EQ(shell.call("show_popup_menu", kCopyMenu), failure("no pointer to show it at"));
  EXPECT_TRUE(logged(shell, popup(n) + "open (3 entries)"));
  EXPECT_TRUE(logged(shell, popup(n) + "closed after "));
  EXPECT_FALSE(logged(shell, popup(n) + "selected"));
}

TEST(ShowPopupMenu, PoisonedSelectionAnswersNullAndStillLogsAllLines) {
  ShellApp shell;
  poison(*shell.app().try_state<PopupMenuSelection>());
  const auto n = number_after_next();
  shell.backend().script_popup_choice("popup:" + std::to_string(n) + ":copy");
  auto [call, slot] = shell.make_call("show_popup_menu", kCopyMenu);
  show_popup_menu(std::move(call), 20ms);
  EXPECT_EQ(shell.wait(slot), success(nullptr));
  EXPECT_TRUE(logged(shell, popup(n) + "open (3 entries)"));
  EXPECT_TRUE(logged(shell, popup(n) + "closed after "));
  EXPECT_TRUE(logged(shell, popup(n) + "selected None"));
}

TEST(ShowPopupMenu, WithoutTheSelectionStateEveryPopupAnswersNull) {
  ShellApp shell(ShellOptions{.manage_selection = false});
  const auto n = number_after_next();
  shell.backend().script_popup_choice("popup:" + std::to_string(n) + ":copy");
  auto [call, slot] = shell.make_call("show_popup_menu", kCopyMenu);
  show_popup_menu(std::move(call), 20ms);
  EXPECT_EQ(shell.wait(slot), success(nullptr));
  EXPECT_TRUE(logged(shell, popup(n) + "selected None"));
}

}  // namespace
}  // namespace orvo::popup
