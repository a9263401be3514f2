// The window-state document.
#include <gtest/gtest.h>

#include <string>

#include "platform/components/window_state/window_state.hpp"

namespace orvo::platform::components::window_state {
namespace {

TEST(WindowState, WritesWhatTheFlagsKeepAndLeavesOtherLabels) {
  const WindowGeometry geometry{10, 20, 1000, 700, true};
  const Json other = Json{{"other", Json{{"width", 5}}}};
  const Json all = WindowStateStore::with_entry(other, "main", geometry, 7);
  EXPECT_EQ(all.at("other"), other.at("other"));
  EXPECT_EQ(all.at("main"),
            (Json{{"width", 1000}, {"height", 700}, {"x", 10}, {"y", 20}, {"maximized", true}}));

  const Json size_only = WindowStateStore::with_entry(Json::object(), "main", geometry, 1);
  EXPECT_EQ(size_only.at("main"), (Json{{"width", 1000}, {"height", 700}}));
  // Never a visibility member, whatever the flags say.
  EXPECT_FALSE(WindowStateStore::with_entry(Json::object(), "main", geometry, 15)
                   .at("main")
                   .contains("visible"));
}

TEST(WindowState, ReadsBackEntriesAndIgnoresUnusableOnes) {
  const Json document =
      Json::parse(R"({"main":{"width":900,"height":600,"x":-5,"y":7,"maximized":false},"bad":"x",)"
                  R"("partial":{"width":"wide","x":1,"y":2}})");
  const auto main = WindowStateStore::entry_geometry(document, "main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->width, 900);
  EXPECT_EQ(main->height, 600);
  EXPECT_EQ(main->x, -5);
  EXPECT_EQ(main->y, 7);
  EXPECT_FALSE(main->maximized);
  EXPECT_FALSE(WindowStateStore::entry_geometry(document, "bad"));
  EXPECT_FALSE(WindowStateStore::entry_geometry(document, "absent"));
  const auto partial = WindowStateStore::entry_geometry(document, "partial");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->width, 0);  // no usable size: the window keeps its own
  EXPECT_EQ(partial->x, 1);
}

}  // namespace
}  // namespace orvo::platform::components::window_state
