#include "platform/components/page/find_state.hpp"

namespace orvo::platform::components {

void FindState::search(const std::string& text) {
  text_ = text;
  matches_ = 0;
  current_ = 0;
  counted_ = false;
  more_ = false;
}

void FindState::counted(std::uint32_t matches) {
  more_ = matches > kMaxFindMatches;
  matches_ = more_ ? kMaxFindMatches : matches;
  counted_ = true;
  if (matches_ == 0) {
    current_ = 0;
  } else if (current_ == 0 || current_ > matches_) {
    current_ = 1;
  }
}

void FindState::next() {
  if (matches_ == 0) return;
  current_ = current_ >= matches_ ? 1 : current_ + 1;
}

void FindState::previous() {
  if (matches_ == 0) return;
  current_ = current_ <= 1 ? matches_ : current_ - 1;
}

std::string FindState::label() const {
  if (text_.empty() || !counted_) return "";
  if (matches_ == 0) return "no matches";
  return std::to_string(current_) + " of " + std::to_string(matches_) + (more_ ? "+" : "");
}

}  // namespace orvo::platform::components
