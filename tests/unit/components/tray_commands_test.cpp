// The tray component's rules, on a recording stand-in for the backend.
#include "platform/components/tray/tray_commands.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvo::platform::components::tray {
namespace {

// What the native trays were asked, shared by every tray of one host.
struct NativeLog {
  // Only setters write here, not creation or removal, so the log is empty after a plain `new` and
  // a test can compare the whole list.
  std::vector<std::string> calls;  // "<id> <what>"
  // Raised by FakeNative's constructor and lowered by its destructor, so it tells whether a tray
  // object is really gone and not just unreachable by its id.
  int alive = 0;
};

// Turns each setter call into one log line that starts with the tray's id. It shares ownership of
// the log, so the destructor can still lower the counter if the host has let go of its own
// pointer.
class FakeNative : public NativeTray {
 public:
  FakeNative(std::shared_ptr<NativeLog> log, std::string id)
      : log_(std::move(log)), id_(std::move(id)) {
    ++log_->alive;
  }
  ~FakeNative() override { --log_->alive; }
  // The width is enough to tell where an icon came from: FakeHost gives 2 for the image resource
  // and 3 for a file.
  Result<void> set_icon(const std::optional<Image>& icon) override {
    note("icon " + (icon ? std::to_string(icon->width) : std::string("none")));
    return {};
  }
  void set_menu(const std::optional<Menu>& menu) override {
    note("menu " + (menu ? std::to_string(menu->items.size()) : std::string("none")));
  }
  // A cleared tooltip arrives as an empty text, so its line is the id, `tooltip` and a trailing
  // space.
  void set_tooltip(const std::string& tooltip) override { note("tooltip " + tooltip); }
  void set_title(const std::string& title) override { note("title " + title); }
  void set_visible(bool visible) override { note(visible ? "visible" : "hidden"); }
  void set_show_menu_on_left_click(bool on_left) override {
    note(on_left ? "menu-on-left" : "no-menu-on-left");
  }

 private:
  void note(const std::string& what) { log_->calls.push_back(id_ + " " + what); }
  std::shared_ptr<NativeLog> log_;
  std::string id_;
};

// Plays one page, with its own resource ids, native log and record of created trays. Two hosts
// given the same registry act as two pages of one app.
class FakeHost : public TrayHost {
 public:
  // The default argument is evaluated on each call, so hosts made without a registry do not share
  // ids or the tray count.
  explicit FakeHost(std::shared_ptr<TrayRegistry> shared = std::make_shared<TrayRegistry>())
      : registry_(std::move(shared)) {}

  std::shared_ptr<TrayRegistry> registry() override { return registry_; }
  // Ids start at 100 and are not reused after a close, so the first tray kept is 100 and a stale
  // id stays invalid.
  std::uint32_t keep(std::shared_ptr<PageTray> tray) override {
    trays_[next_] = std::move(tray);
    return next_++;
  }
  Result<std::shared_ptr<PageTray>> tray(std::uint32_t rid) override {
    const auto found = trays_.find(rid);
    if (found == trays_.end()) return Err{"resource id " + std::to_string(rid) + " is invalid"};
    return found->second;
  }
  // Erasing drops the host's reference. When it was the last one, the PageTray is destroyed, which
  // the tests see as `alive` going down.
  Result<void> close(std::uint32_t rid) override {
    if (trays_.erase(rid) == 0) return Err{"resource id " + std::to_string(rid) + " is invalid"};
    return {};
  }
  // The host's own address stands for the page: two hosts alive together differ in it even when
  // they share a registry.
  const void* page() const override { return this; }
  Result<Image> image(std::uint32_t rid) override {
    if (rid != kImageRid) return Err{"resource id " + std::to_string(rid) + " is invalid"};
    // Four bytes for each pixel: 2 x 2 x 4 = 16, and 3 x 3 x 4 = 36 for the file below.
    return Image{2, 2, std::vector<std::uint8_t>(16, 255)};
  }
  Result<Image> image_file(const std::string& path) override {
    // One pixel over the limit in width. It returns before the path is recorded and carries no
    // pixel data, because only the size matters to the case that uses it.
    if (path == "/huge.png") return Image{kMaxTrayIconSide + 1, 1, {}};
    files.push_back(path);
    return Image{3, 3, std::vector<std::uint8_t>(36, 0)};
  }
  Result<Menu> menu(const Json& ref) override {
    if (ref != Json(kMenuRid)) return Err{"not a menu"};
    Menu menu;
    MenuItem item;
    item.id = "new-session";
    item.text = "New session";
    menu.items.push_back(item);
    return menu;
  }
  Result<std::unique_ptr<NativeTray>> create_native(const std::string& id,
                                                    const TrayLook& look) override {
    // Failing comes before recording, so `made` lists only the trays that were really created.
    if (fail_native) return Err{"no tray here"};
    made.push_back({id, look});
    return std::unique_ptr<NativeTray>(new FakeNative(log, id));
  }

  // Both ids lie below 100, so they cannot be mistaken for the id of a kept tray.
  static constexpr std::uint32_t kImageRid = 7;
  static constexpr std::uint32_t kMenuRid = 8;
  std::shared_ptr<NativeLog> log = std::make_shared<NativeLog>();
  std::vector<std::pair<std::string, TrayLook>> made;
  std::vector<std::string> files;
  bool fail_native = false;

 private:
  std::shared_ptr<TrayRegistry> registry_;
  std::map<std::uint32_t, std::shared_ptr<PageTray>> trays_;
  std::uint32_t next_ = 100;
};

// Runs a command by its bare name, while the call carries the full `plugin:tray|` name that the
// argument errors quote. The responder does nothing; the tests read the returned Result instead.
Result<Json> run(TrayHost& host, const std::string& command, Json args) {
  CommandCall call{"plugin:tray|" + command,    std::move(args), {}, nullptr, nullptr,
                   Responder([](bool, Json) {})};
  return run_tray_command(host, command, call);
}

// The [rid, id] answer of a successful `new`.
Json made(TrayHost& host, Json options) {
  auto answer = run(host, "new", Json{{"options", std::move(options)}});
  // The streamed error is evaluated only when the check fails, so a successful answer is never
  // asked for its error. EXPECT does not stop the function, hence the second test of `answer`
  // before it is dereferenced.
  EXPECT_TRUE(answer) << answer.error();
  return answer ? *answer : Json();
}

TEST(TrayCommands, NewMakesATrayFromThePagesImageAndMenu) {
  FakeHost host;
  const Json answer = made(host, Json{{"id", "page-tray"},
                                      {"icon", FakeHost::kImageRid},
                                      {"menu", FakeHost::kMenuRid},
                                      {"tooltip", "Tip"},
                                      {"title", "Title"}});
  EXPECT_EQ(answer, Json::array({100, "page-tray"}));
  ASSERT_EQ(host.made.size(), 1u);
  const TrayLook& look = host.made[0].second;
  EXPECT_EQ(host.made[0].first, "page-tray");
  ASSERT_TRUE(look.icon);
  EXPECT_EQ(look.icon->width, 2u);
  ASSERT_TRUE(look.menu);
  EXPECT_EQ(look.menu->items.at(0).id, "new-session");
  EXPECT_EQ(look.tooltip, "Tip");
  EXPECT_EQ(look.title, "Title");
  // Neither `visible` nor `showMenuOnLeftClick` was given, so these two are the defaults.
  EXPECT_TRUE(look.visible);
  EXPECT_TRUE(look.show_menu_on_left_click);

  EXPECT_EQ(*run(host, "get_by_id", Json{{"id", "page-tray"}}), Json(100));
  // An id that is not found is answered with null, not with an error.
  EXPECT_EQ(*run(host, "get_by_id", Json{{"id", "other"}}), Json(nullptr));
}

TEST(TrayCommands, NewWithoutOptionsNumbersItsTrays) {
  FakeHost host;
  // The arguments have no `options` key at all, which is allowed. The tray gets a numbered id, and
  // the next one without an id gets the next number.
  EXPECT_EQ(*run(host, "new", Json::object()), Json::array({100, "tray-1"}));
  EXPECT_EQ(made(host, Json{{"showMenuOnLeftClick", false}, {"icon", "/icons/a.png"}}),
            Json::array({101, "tray-2"}));
  EXPECT_FALSE(host.made[0].second.icon);
  EXPECT_FALSE(host.made[0].second.menu);
  EXPECT_FALSE(host.made[1].second.show_menu_on_left_click);
  EXPECT_EQ(host.files, std::vector<std::string>{"/icons/a.png"});
}

TEST(TrayCommands, AnIdNamesOneTrayAtATimeAcrossPages) {
  auto registry = std::make_shared<TrayRegistry>();
  // Only the registry is shared. Each host counts its resource ids from 100, so the same number in
  // both means two different trays.
  FakeHost first(registry), second(registry);
  made(first, Json{{"id", "t"}});
  auto again = run(second, "new", Json{{"options", {{"id", "t"}}}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a tray with the id `t` already exists");
  // Another page's tray is not this page's to find or remove.
  EXPECT_EQ(*run(second, "get_by_id", Json{{"id", "t"}}), Json(nullptr));
  // Removing a tray that is not this page's answers null, just as a real removal does, so only the
  // `alive` count below shows that nothing was taken away.
  EXPECT_EQ(*run(second, "remove_by_id", Json{{"id", "t"}}), Json(nullptr));
  EXPECT_EQ(first.log->alive, 1);

  // Closing the resource removes the tray and frees its id.
  ASSERT_TRUE(first.close(100));
  EXPECT_EQ(first.log->alive, 0);
  // The id 100 also shows that the refused `new` kept nothing in the second host: its numbering
  // has not moved.
  EXPECT_EQ(made(second, Json{{"id", "t"}}), Json::array({100, "t"}));
}

TEST(TrayCommands, TraysAreBoundedInNumber) {
  FakeHost host;
  // Without an id each tray gets a number of its own, so the refusal below comes from the count
  // and not from a repeated id.
  for (std::size_t i = 0; i < TrayRegistry::kMaxTrays; ++i) made(host, Json::object());
  auto refused = run(host, "new", Json::object());
  ASSERT_FALSE(refused);
  // The 64 is written out here while the loop uses kMaxTrays, so a change of the limit must be
  // made in this text too.
  EXPECT_EQ(refused.error(), "too many trays: at most 64 at once");
  ASSERT_TRUE(host.close(100));
  EXPECT_TRUE(run(host, "new", Json::object()));
}

TEST(TrayCommands, RemoveByIdTakesTheTrayOffTheDesktop) {
  FakeHost host;
  made(host, Json{{"id", "t"}});
  EXPECT_EQ(host.log->alive, 1);
  EXPECT_EQ(*run(host, "remove_by_id", Json{{"id", "t"}}), Json(nullptr));
  EXPECT_EQ(host.log->alive, 0);
  EXPECT_EQ(*run(host, "get_by_id", Json{{"id", "t"}}), Json(nullptr));
  // Removal by id also drops the resource, so the page's old number fails in later setters instead
  // of reaching a tray that is gone.
  auto gone = run(host, "set_visible", Json{{"rid", 100}, {"visible", false}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "resource id 100 is invalid");
}

TEST(TrayCommands, ANativeTrayThatFailsGivesItsIdBack) {
  FakeHost host;
  host.fail_native = true;
  auto failed = run(host, "new", Json{{"options", {{"id", "t"}}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no tray here");
  host.fail_native = false;
  // Using `t` again works only if the failed attempt released it. The number is still 100 because
  // the failed tray was never kept.
  EXPECT_EQ(made(host, Json{{"id", "t"}}), Json::array({100, "t"}));
}

TEST(TrayCommands, SettersChangeTheNativeTray) {
  struct Case {
    std::string command;
    Json args;
    std::string call;  // what the native tray was asked; empty for nothing
  };
  // The arguments leave out `rid`, which the loop adds. Null clears an icon, a menu or a tooltip,
  // and is also accepted as the path.
  const std::vector<Case> cases = {
      {"set_icon", {{"icon", FakeHost::kImageRid}}, "t icon 2"},
      {"set_icon", {{"icon", "/x.png"}}, "t icon 3"},
      {"set_icon", {{"icon", nullptr}}, "t icon none"},
      {"set_icon_with_as_template",
       {{"icon", FakeHost::kImageRid}, {"asTemplate", true}},
       "t icon 2"},
      {"set_menu", {{"menu", FakeHost::kMenuRid}}, "t menu 1"},
      {"set_menu", {{"menu", nullptr}}, "t menu none"},
      {"set_tooltip", {{"tooltip", "new tip"}}, "t tooltip new tip"},
      {"set_tooltip", {{"tooltip", nullptr}}, "t tooltip "},
      {"set_title", {{"title", "label"}}, "t title label"},
      {"set_visible", {{"visible", false}}, "t hidden"},
      {"set_show_menu_on_left_click", {{"onLeft", false}}, "t no-menu-on-left"},
      // Only macOS reads these; checked and kept nowhere.
      {"set_icon_as_template", {{"asTemplate", true}}, ""},
      {"set_temp_dir_path", {{"path", "/tmp/somewhere"}}, ""},
      {"set_temp_dir_path", {{"path", nullptr}}, ""},
  };
  for (const Case& c : cases) {
    // A new host for each case starts with an empty log and gives its tray the id 100, so no case
    // depends on the one before.
    FakeHost host;
    made(host, Json{{"id", "t"}});
    Json args = c.args;
    args["rid"] = 100;
    auto answer = run(host, c.command, args);
    ASSERT_TRUE(answer) << c.command << ": " << answer.error();
    EXPECT_EQ(*answer, Json(nullptr)) << c.command;
    // The whole log is compared, so an extra native call fails the case as surely as a missing
    // one, and an empty `call` demands that there was none.
    const std::vector<std::string> expected =
        c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call};
    EXPECT_EQ(host.log->calls, expected) << c.command << " " << c.args.dump();
  }
}

TEST(TrayCommands, BadArgumentsAreClearErrors) {
  // Both texts are one byte over their limit, the shortest length that must be refused.
  const std::string long_id(kMaxTrayIdBytes + 1, 'i');
  const std::string long_text(kMaxTrayTextBytes + 1, 't');
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // An error inside `options` also names the field, as in "for `id`"; an error in a top-level
  // argument does not need to. For `rid`, 4294967296 is one more than 32 bits can hold and fails
  // as an argument, while 55 is well formed and fails only when the host looks it up.
  const std::vector<Case> cases = {
      {"new",
       {{"options", 5}},
       "invalid args `options` for command `plugin:tray|new`: invalid type: integer `5`, expected "
       "an object"},
      {"new",
       {{"options", {{"id", 5}}}},
       "invalid args `options` for command `plugin:tray|new`: invalid type: integer `5`, expected "
       "a string for `id`"},
      {"new",
       {{"options", {{"id", ""}}}},
       "invalid args `options` for command `plugin:tray|new`: invalid type: string \"\", expected "
       "a tray id that is not empty for `id`"},
      {"new",
       {{"options", {{"id", long_id}}}},
       "invalid args `options` for command `plugin:tray|new`: `id` is longer than 64 bytes"},
      {"new",
       {{"options", {{"tooltip", long_text}}}},
       "invalid args `options` for command `plugin:tray|new`: `tooltip` is longer than 4096 "
       "bytes"},
      {"new",
       {{"options", {{"icon", Json::array({1})}}}},
       "invalid args `options` for command `plugin:tray|new`: invalid type: sequence, expected an "
       "image resource id or a path for `icon`"},
      {"new",
       {{"options", {{"icon", -1}}}},
       "invalid args `options` for command `plugin:tray|new`: invalid type: integer `-1`, "
       "expected an image resource id or a path for `icon`"},
      {"new", {{"options", {{"icon", 99}}}}, "resource id 99 is invalid"},
      {"new", {{"options", {{"menu", 99}}}}, "not a menu"},
      {"new",
       {{"options", {{"icon", "/huge.png"}}}},
       "the tray icon is larger than 1024x1024 pixels"},
      {"new",
       {{"options", {{"showMenuOnLeftClick", "yes"}}}},
       "invalid args `options` for command `plugin:tray|new`: invalid type: string \"yes\", "
       "expected a boolean for `showMenuOnLeftClick`"},
      {"new",
       {{"options", {{"iconAsTemplate", 1}}}},
       "invalid args `options` for command `plugin:tray|new`: invalid type: integer `1`, expected "
       "a boolean for `iconAsTemplate`"},
      {"get_by_id", Json::object(),
       "invalid args `id` for command `plugin:tray|get_by_id`: command plugin:tray|get_by_id "
       "missing required key id"},
      {"remove_by_id",
       {{"id", long_id}},
       "invalid args `id` for command `plugin:tray|remove_by_id`: longer than 64 bytes"},
      {"set_title",
       {{"title", "x"}},
       "invalid args `rid` for command `plugin:tray|set_title`: expected a resource id"},
      {"set_title",
       {{"rid", 4294967296}, {"title", "x"}},
       "invalid args `rid` for command `plugin:tray|set_title`: expected a resource id"},
      {"set_title", {{"rid", 55}, {"title", "x"}}, "resource id 55 is invalid"},
      {"set_title",
       {{"rid", 100}, {"title", 3}},
       "invalid args `title` for command `plugin:tray|set_title`: invalid type: integer `3`, "
       "expected a string"},
      {"set_tooltip",
       {{"rid", 100}, {"tooltip", long_text}},
       "invalid args `tooltip` for command `plugin:tray|set_tooltip`: longer than 4096 bytes"},
      {"set_visible",
       {{"rid", 100}},
       "invalid args `visible` for command `plugin:tray|set_visible`: command "
       "plugin:tray|set_visible missing required key visible"},
      {"set_visible",
       {{"rid", 100}, {"visible", "no"}},
       "invalid args `visible` for command `plugin:tray|set_visible`: invalid type: string "
       "\"no\", expected a boolean"},
      {"set_icon",
       {{"rid", 100}, {"icon", Json::object()}},
       "invalid args `icon` for command `plugin:tray|set_icon`: invalid type: map, expected an "
       "image resource id or a path"},
      {"set_icon_as_template",
       {{"rid", 100}, {"asTemplate", nullptr}},
       "invalid args `asTemplate` for command `plugin:tray|set_icon_as_template`: invalid type: "
       "null, expected a boolean"},
      {"set_menu", {{"rid", 100}, {"menu", "menu"}}, "not a menu"},
      {"set_temp_dir_path",
       {{"rid", 100}, {"path", 1}},
       "invalid args `path` for command `plugin:tray|set_temp_dir_path`: invalid type: integer "
       "`1`, expected a string"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    // This tray has the id 100, so the cases that pass `rid` 100 get past the lookup and fail on
    // the argument they are about.
    made(host, Json{{"id", "t"}});
    // Forgets the tray made for the setup, so that an empty list afterwards proves the refused
    // command created none.
    host.made.clear();
    // The arguments go in as written, with no `rid` added, because its absence is one of the
    // cases.
    auto answer = run(host, c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.args.dump();
    EXPECT_TRUE(host.made.empty()) << c.command;
    // A refused setter must fail before it touches the native tray, leaving no half-made change.
    EXPECT_TRUE(host.log->calls.empty()) << c.command;
  }
}

TEST(TrayIds, EscapedIdsAreSafeNamesAndNeverCollide) {
  // Letters and digits stay, and other bytes become `_` and two uppercase hex digits. The
  // underscore must be escaped as well: if it stayed, the id `page_2Dtray` would come out the same
  // as `page-tray`. The length 2 is given for the binary id because a plain C string would end at
  // its zero byte.
  const std::pair<std::string, std::string> cases[] = {
      {"page-tray", "page_2Dtray"},
      {"page_2Dtray", "page_5F2Dtray"},
      {"a/../b", "a_2F_2E_2E_2Fb"},
      {std::string("\0\xff", 2), "_00_FF"},
      {"", ""},
  };
  for (const auto& [id, escaped] : cases) EXPECT_EQ(escaped_tray_id(id), escaped) << id;
}

TEST(TrayCommands, RecognisesEveryTrayCommand) {
  // These are bare names, without the `plugin:tray|` prefix, in the form that run() passes to
  // run_tray_command.
  for (const char* command :
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
        "set_show_menu_on_left_click"}) {
    EXPECT_TRUE(is_tray_command(command)) << command;
  }
  EXPECT_FALSE(is_tray_command("popup"));
}

}  // namespace
}  // namespace orvo::platform::components::tray
