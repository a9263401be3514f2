#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "headless_fixture.hpp"
#include "platform/menu.hpp"
#include "platform/plugin.hpp"
#include "platform/tray.hpp"

namespace orvo::platform::test {
namespace {

using ::testing::ElementsAre;

struct Counter {
  int value = 0;
};
struct Label {
  std::string text;
};
struct Flag {
  bool on = false;
};

TEST(ManagedState, InsertsOnlyWhenAbsentAndLooksUpByType) {
  HeadlessApp shell([](Builder& b) { b.manage<Counter>(Counter{1}); });
  const App& app = shell.app();
  EXPECT_EQ(app.try_state<Label>(), nullptr);  // absent is a normal answer
  EXPECT_FALSE(app.manage<Counter>(Counter{2}));
  EXPECT_EQ(app.try_state<Counter>()->value, 1);
  EXPECT_TRUE(app.manage<Label>(Label{"first"}));
  EXPECT_FALSE(app.manage<Label>(Label{"second"}));
  EXPECT_EQ(app.try_state<Label>()->text, "first");
  // The value stays where it is: a pointer taken earlier sees later changes.
  Counter* counter = app.try_state<Counter>();
  counter->value = 5;
  EXPECT_EQ(app.try_state<Counter>()->value, 5);
}

TEST(ManagedState, RemembersTheOrderOfRegistration) {
  HeadlessApp shell([](Builder& b) { b.manage<Label>().manage<Counter>(); });
  EXPECT_TRUE(shell.app().manage<Flag>());
  EXPECT_THAT(shell.app().core().state_order(),
              ElementsAre(std::type_index(typeid(Label)), std::type_index(typeid(Counter)),
                          std::type_index(typeid(Flag))));
}

TEST(ManagedState, ConcurrentInsertsKeepExactlyOne) {
  HeadlessApp shell;
  std::atomic<int> inserted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      if (shell.app().manage<Counter>(Counter{t})) ++inserted;
      EXPECT_NE(shell.app().try_state<Counter>(), nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(inserted.load(), 1);
  EXPECT_EQ(shell.app().core().state_order().size(), 1u);
}

TEST(Builder, ATypeRegisteredTwiceFailsTheBuild) {
  auto backend = std::make_shared<headless::HeadlessBackend>();
  Builder builder(backend);
  builder.manage<Counter>().manage<Counter>();
  auto built = builder.build(Context{});
  ASSERT_FALSE(built.ok());
  EXPECT_THAT(built.error(), ::testing::HasSubstr("is already being managed"));
}

TEST(Builder, HandsPluginsToTheBackendInOrder) {
  HeadlessApp shell([](Builder& b) {
    b.plugin(plugins::single_instance({}))
        .plugin(plugins::autostart({"--autostart"}))
        .plugin(plugins::clipboard_manager())
        .plugin(plugins::dialog())
        .plugin(plugins::notification())
        .plugin(plugins::process())
        .plugin(plugins::window_state(7));
  });
  ASSERT_TRUE(shell.app().register_plugin(plugins::updater("key")).ok());
  EXPECT_THAT(shell.backend().plugin_names(),
              ElementsAre("single-instance", "autostart", "clipboard-manager", "dialog",
                          "notification", "process", "window-state", "updater"));
  const auto all = shell.backend().plugins();
  EXPECT_EQ(std::any_cast<WindowStateSettings>(all[6].settings).flags, 7u);
  EXPECT_EQ(std::any_cast<WindowStateSettings>(all[6].settings).filename, ".window-state.json");
  EXPECT_EQ(std::any_cast<UpdaterSettings>(all[7].settings).pubkey, "key");
}

TEST(Builder, WithoutABackendUsesTheInstalledDefault) {
  auto installed = headless::HeadlessBackend::install_default();
  EXPECT_EQ(headless::HeadlessBackend::current_default(), installed);
  Builder builder;
  builder.plugin(plugins::dialog());
  auto built = builder.build(Context{});
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_THAT(installed->plugin_names(), ElementsAre("dialog"));
  EXPECT_EQ(&built->core().backend(), installed.get());
}

TEST(PathResolver, AnswersTheBackendsFoldersOrTheResolveError) {
  HeadlessApp shell;
  const Folders folders = shell.folders();
  EXPECT_EQ(shell.app().path().app_config_dir().value(), folders.config);
  EXPECT_EQ(shell.app().path().app_local_data_dir().value(), folders.local_data);
  EXPECT_EQ(shell.app().path().app_cache_dir().value(), folders.cache);
  EXPECT_EQ(shell.app().path().app_log_dir().value(), folders.log);
  EXPECT_EQ(shell.app().path().resource_dir().value(), folders.resource);

  PathResolver failing(Err{"no home folder"});
  EXPECT_EQ(failing.app_log_dir().error(), "no home folder");
  EXPECT_EQ(PathResolver().app_config_dir().error(), "folders are not known");
}

TEST(Menus, ItemsCarryTheirSettingsAndThePlatformNumbersItsOwnIds) {
  HeadlessApp shell;
  const App& app = shell.app();
  auto plain = make_menu_item(app, "show", "Show", false, std::string("Ctrl+S"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->kind, MenuItem::Kind::Plain);
  EXPECT_EQ(plain->id, "show");
  EXPECT_EQ(plain->text, "Show");
  EXPECT_FALSE(plain->enabled);
  EXPECT_EQ(plain->accelerator, "Ctrl+S");
  auto check = make_check_menu_item(app, "c", "C", true, true, std::nullopt);
  EXPECT_TRUE(check->checked);
  EXPECT_EQ(check->kind, MenuItem::Kind::Check);
  EXPECT_EQ(make_separator(app)->kind, MenuItem::Kind::Separator);

  auto sub = make_submenu(app, "More", true, {plain.value(), check.value()});
  auto copy = make_predefined_item(app, PredefinedItem::Copy, std::nullopt);
  auto paste = make_predefined_item(app, PredefinedItem::Paste, std::string("Insert"));
  auto second_sub = make_submenu(app, "Even more", true, {});
  EXPECT_EQ(sub->id, "submenu-1");
  EXPECT_EQ(sub->items.size(), 2u);
  EXPECT_EQ(copy->id, "predefined-2");
  EXPECT_EQ(copy->text, "");  // the platform's own label
  EXPECT_EQ(paste->id, "predefined-3");
  EXPECT_EQ(paste->text, "Insert");
  EXPECT_EQ(paste->predefined, PredefinedItem::Paste);
  EXPECT_EQ(second_sub->id, "submenu-4");
  EXPECT_EQ(make_menu(app, {sub.value(), copy.value()})->items.size(), 2u);
}

TEST(Menus, ABackendRefusalFailsEveryConstructor) {
  HeadlessApp shell;
  shell.backend().fail_menu_items("menu items unavailable");
  const App& app = shell.app();
  EXPECT_EQ(make_menu_item(app, "a", "A", true, std::nullopt).error(), "menu items unavailable");
  EXPECT_EQ(make_check_menu_item(app, "a", "A", true, false, std::nullopt).error(),
            "menu items unavailable");
  EXPECT_EQ(make_separator(app).error(), "menu items unavailable");
  EXPECT_EQ(make_submenu(app, "S", true, {}).error(), "menu items unavailable");
  EXPECT_EQ(make_predefined_item(app, PredefinedItem::Cut, std::nullopt).error(),
            "menu items unavailable");
}

TEST(Tray, ItsMenuHandlerSeesEveryMenuEventAfterTheBuildersHandlers) {
  Journal journal;
  HeadlessApp shell([&](Builder& b) {
    b.on_menu_event([&](const App&, const MenuEvent& e) {
       journal.add("first " + e.id);
     }).on_menu_event([&](const App&, const MenuEvent& e) { journal.add("second " + e.id); });
  });
  TrayConfig config;
  config.tooltip = "orvo";
  config.on_menu_event = [&](const App&, const MenuEvent& e) { journal.add("tray " + e.id); };
  ASSERT_TRUE(build_tray(shell.app(), config).ok());
  ASSERT_EQ(shell.backend().trays().size(), 1u);
  EXPECT_EQ(shell.backend().trays()[0].tooltip, "orvo");
  shell.backend().menu_event("quit");
  EXPECT_THAT(journal.entries(), ElementsAre("first quit", "second quit", "tray quit"));
}

TEST(Tray, AFailedTrayRegistersNoHandler) {
  Journal journal;
  HeadlessApp shell;
  shell.backend().fail_tray("no status area");
  TrayConfig config;
  config.on_menu_event = [&](const App&, const MenuEvent& e) { journal.add(e.id); };
  EXPECT_EQ(build_tray(shell.app(), config).error(), "no status area");
  shell.backend().menu_event("quit");
  EXPECT_TRUE(journal.entries().empty());
  EXPECT_TRUE(shell.backend().trays().empty());
}

TEST(Dialogs, ShowWithoutBlockingAndCloseOnce) {
  HeadlessApp shell;
  Journal journal;
  show_message_dialog(shell.app(), MessageDialog{"t", "m", MessageKind::Error},
                      [&](bool ok) { journal.add(ok ? "ok" : "dismissed"); });
  ASSERT_EQ(shell.backend().dialogs().size(), 1u);
  EXPECT_EQ(shell.backend().dialogs()[0].dialog.kind, MessageKind::Error);
  EXPECT_TRUE(journal.entries().empty());
  shell.backend().close_dialog(0, false);
  shell.backend().close_dialog(0, true);
  EXPECT_THAT(journal.entries(), ElementsAre("dismissed"));
  EXPECT_TRUE(shell.backend().dialogs()[0].closed);
}

}  // namespace
}  // namespace orvo::platform::test
