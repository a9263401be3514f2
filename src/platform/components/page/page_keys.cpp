#include "platform/components/page/page_keys.hpp"

#include <cmath>
#include <iterator>

namespace orvo::platform::components {
namespace {

// Levels closer than this are one level: the engine hands back the level it
// was given, possibly rounded.
constexpr double kSameLevel = 0.005;

}  // namespace

PageKeyAction page_key_action(const KeyPress& key, bool searched) {
  if (key.other_modifier) return PageKeyAction::None;
  if (key.ctrl) {
    switch (key.name) {
      // Plus needs Shift on most layouts; Ctrl+Shift+equals is Ctrl+plus.
      case KeyName::Plus:
      case KeyName::Equal:
        return PageKeyAction::ZoomIn;
      case KeyName::Minus:
        return key.shift ? PageKeyAction::None : PageKeyAction::ZoomOut;
      case KeyName::Zero:
        return key.shift ? PageKeyAction::None : PageKeyAction::ZoomReset;
      case KeyName::P:
        return key.shift ? PageKeyAction::None : PageKeyAction::Print;
      case KeyName::F:
        return key.shift ? PageKeyAction::None : PageKeyAction::Find;
      case KeyName::F3:
      case KeyName::Other:
        return PageKeyAction::None;
    }
    return PageKeyAction::None;
  }
  if (key.name == KeyName::F3 && searched) {
    return key.shift ? PageKeyAction::FindPrevious : PageKeyAction::FindNext;
  }
  return PageKeyAction::None;
}

double zoom_in(double level) {
  for (const double step : kZoomLevels) {
    if (step > level + kSameLevel) return step;
  }
  return kZoomLevels[std::size(kZoomLevels) - 1];
}

double zoom_out(double level) {
  for (auto i = std::size(kZoomLevels); i > 0; --i) {
    if (kZoomLevels[i - 1] < level - kSameLevel) return kZoomLevels[i - 1];
  }
  return kZoomLevels[0];
}

int WheelSteps::add(double delta_up) {
  if (!std::isfinite(delta_up)) return 0;
  // A turn the other way drops what was pending.
  if ((delta_up > 0) != (pending_ > 0) && pending_ != 0.0) pending_ = 0.0;
  pending_ += delta_up;
  const double whole = std::trunc(pending_);
  pending_ -= whole;
  // One event never moves more than the whole ladder.
  const double bounded = std::fmax(-20.0, std::fmin(20.0, whole));
  return static_cast<int>(bounded);
}

}  // namespace orvo::platform::components
