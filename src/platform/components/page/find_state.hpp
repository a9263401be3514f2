#pragma once
// What the find bar shows: the match it stands on among those the engine
// counted, "n of m", or "no matches".

#include <cstdint>
#include <string>

namespace orvo::platform::components {

// The engine counts at most this many matches; more read "n of 1000+".
inline constexpr std::uint32_t kMaxFindMatches = 1000;

class FindState {
 public:
  // A new text is searched for: it stands on the first match found.
  void search(const std::string& text);
  // The engine's count for the text searched; 0 when it found none, more
  // than kMaxFindMatches when it stopped counting.
  void counted(std::uint32_t matches);
  // Moves on, wrapping at either end.
  void next();
  void previous();
  // The text looked for; empty when the bar is cleared.
  const std::string& text() const { return text_; }
  std::uint32_t matches() const { return matches_; }
  // "n of m", "no matches", or "" while nothing is searched for or counted.
  std::string label() const;

 private:
  std::string text_;
  std::uint32_t matches_ = 0;
  std::uint32_t current_ = 0;  // 1-based; 0 before the count
  bool counted_ = false;
  bool more_ = false;  // past kMaxFindMatches
};

}  // namespace orvo::platform::components
