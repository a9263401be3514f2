// The rules of the engine's own page keys: which key press means what, the
// zoom ladder, the wheel's steps and the find bar's label.
#include "platform/components/page/page_keys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/components/page/find_state.hpp"

namespace orvo::platform::components {
namespace {

TEST(PageKeys, KeysMeanTheirActionOnlyWithTheirModifiers) {
  struct Case {
    KeyPress key;
    bool searched;
    PageKeyAction action;
  };
  const Case cases[] = {
      {{KeyName::Plus, true, false}, false, PageKeyAction::ZoomIn},
      {{KeyName::Plus, true, true}, false, PageKeyAction::ZoomIn},  // Shift+equals
      {{KeyName::Equal, true, false}, false, PageKeyAction::ZoomIn},
      {{KeyName::Minus, true, false}, false, PageKeyAction::ZoomOut},
      {{KeyName::Zero, true, false}, false, PageKeyAction::ZoomReset},
      {{KeyName::P, true, false}, false, PageKeyAction::Print},
      {{KeyName::F, true, false}, false, PageKeyAction::Find},
      {{KeyName::F3, false, false}, true, PageKeyAction::FindNext},
      {{KeyName::F3, false, true}, true, PageKeyAction::FindPrevious},
      // F3 before any search, and the keys without Ctrl, are the page's.
      {{KeyName::F3, false, false}, false, PageKeyAction::None},
      {{KeyName::Plus, false, false}, false, PageKeyAction::None},
      {{KeyName::P, false, false}, false, PageKeyAction::None},
      {{KeyName::F, false, false}, true, PageKeyAction::None},
      // Other chords are not these keys.
      {{KeyName::P, true, true}, false, PageKeyAction::None},
      {{KeyName::F, true, true}, false, PageKeyAction::None},
      {{KeyName::Minus, true, true}, false, PageKeyAction::None},
      {{KeyName::Zero, true, true}, false, PageKeyAction::None},
      {{KeyName::Plus, true, false, true}, false, PageKeyAction::None},
      {{KeyName::F3, false, false, true}, true, PageKeyAction::None},
      {{KeyName::F3, true, false}, true, PageKeyAction::None},
      {{KeyName::Other, true, false}, true, PageKeyAction::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_key_action(c.key, c.searched), c.action)
        << static_cast<int>(c.key.name) << " ctrl " << c.key.ctrl << " shift " << c.key.shift
        << " other " << c.key.other_modifier << " searched " << c.searched;
  }
}

TEST(PageKeys, ZoomClimbsTheLadderAndStopsAtItsEnds) {
  double level = kDefaultZoom;
  level = zoom_in(level);
  EXPECT_DOUBLE_EQ(level, 1.1);
  level = zoom_in(level);
  EXPECT_DOUBLE_EQ(level, 1.25);
  level = zoom_out(level);
  EXPECT_DOUBLE_EQ(level, 1.1);
  for (int i = 0; i < 20; ++i) level = zoom_in(level);
  EXPECT_DOUBLE_EQ(level, 3.0);
  for (int i = 0; i < 20; ++i) level = zoom_out(level);
  EXPECT_DOUBLE_EQ(level, 0.5);
  // Off the ladder (or rounded by the engine): to the next step that way.
  EXPECT_DOUBLE_EQ(zoom_in(1.3), 1.5);
  EXPECT_DOUBLE_EQ(zoom_out(1.3), 1.25);
  EXPECT_DOUBLE_EQ(zoom_in(1.0999), 1.25);
  EXPECT_DOUBLE_EQ(zoom_out(0.1), 0.5);
  EXPECT_DOUBLE_EQ(zoom_in(50.0), 3.0);
}

TEST(PageKeys, SmoothWheelTurnsAddUpToWholeSteps) {
  WheelSteps wheel;
  EXPECT_EQ(wheel.add(1.0), 1);
  EXPECT_EQ(wheel.add(0.4), 0);
  EXPECT_EQ(wheel.add(0.7), 1);
  // Turning back drops the pending part.
  EXPECT_EQ(wheel.add(-0.5), 0);
  EXPECT_EQ(wheel.add(-0.6), -1);
  EXPECT_EQ(wheel.add(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(wheel.add(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(wheel.add(1e9), 20);
}

TEST(FindBar, LabelCountsTheMatchItStandsOnAndWraps) {
  FindState find;
  EXPECT_EQ(find.label(), "");
  find.search("apple");
  EXPECT_EQ(find.label(), "");  // not counted yet
  find.counted(3);
  EXPECT_EQ(find.label(), "1 of 3");
  find.next();
  find.next();
  EXPECT_EQ(find.label(), "3 of 3");
  find.next();
  EXPECT_EQ(find.label(), "1 of 3");
  find.previous();
  EXPECT_EQ(find.label(), "3 of 3");
  // The page changed under the bar: the count shrinks, it stays in range.
  find.counted(2);
  EXPECT_EQ(find.label(), "1 of 2");
  // Past what the engine counts.
  find.search("a");
  find.counted(4294967295u);
  EXPECT_EQ(find.label(), "1 of 1000+");
  find.previous();
  EXPECT_EQ(find.label(), "1000 of 1000+");
  find.search("pear");
  find.counted(0);
  EXPECT_EQ(find.label(), "no matches");
  find.next();
  find.previous();
  EXPECT_EQ(find.label(), "no matches");
  find.search("");
  find.counted(0);
  EXPECT_EQ(find.label(), "");
}

}  // namespace
}  // namespace orvo::platform::components
