#pragma once
// The engine's own keys of a page (zoom, print, find) and the zoom levels:
// which key press means what, once the page has left it alone.

#include <cstdint>

namespace orvo::platform::components {

// The keys that can mean something; every other key is Other.
enum class KeyName { Plus, Equal, Minus, Zero, P, F, F3, Other };

struct KeyPress {
  KeyName name = KeyName::Other;
  bool ctrl = false;
  bool shift = false;
  bool other_modifier = false;  // Alt, Super, ...: none of the keys below
};

enum class PageKeyAction { None, ZoomIn, ZoomOut, ZoomReset, Print, Find, FindNext, FindPrevious };

// What a key press the page did not take means. F3 finds only once
// something was searched for.
PageKeyAction page_key_action(const KeyPress& key, bool searched);

// Whole-page zoom, in steps of a browser's ladder from 50 % to 300 %.
inline constexpr double kZoomLevels[] = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                         1.25, 1.5,  1.75, 2.0, 2.5, 3.0};
inline constexpr double kDefaultZoom = 1.0;

// The next step up (or down) from `level`; the end of the ladder stays put.
// A level between two steps moves to the nearer step in that direction.
double zoom_in(double level);
double zoom_out(double level);

// A wheel turn, added up from smooth scrolling: how many zoom steps the
// pending turn makes (positive: up, zoom in), leaving the rest pending.
class WheelSteps {
 public:
  int add(double delta_up);
  void clear() { pending_ = 0.0; }

 private:
  double pending_ = 0.0;
};

}  // namespace orvo::platform::components
