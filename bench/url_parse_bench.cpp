// Parses every input of the URL conformance data in a loop and prints URLs per
// second, plus the cost of one typical http URL.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/url/url.hpp"

namespace url = orvo::platform::url;
using Clock = std::chrono::steady_clock;

namespace {

// The base is parsed once while the list is built, so the timed loop measures only the parse of
// the input against it.
struct Input {
  std::string text;
  std::optional<url::Url> base;
};

// Parses each input `rounds` times; returns the seconds taken and counts successes.
template <class F>
double time_rounds(int rounds, F&& once) {
  // The clock is read once before and once after all rounds, so its own cost does not weigh on
  // single calls. Counting successes is left to the callable.
  const auto start = Clock::now();
  for (int r = 0; r < rounds; ++r) once();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string path = std::string(ORVO_SOURCE_DIR) + "/tests/data/url/urltestdata.json";
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  // A few inputs hold lone surrogates, which a page would hand over as U+FFFD.
  std::string json_text = text.str();
  for (size_t i = json_text.find("\\uD"); i != std::string::npos;
       i = json_text.find("\\uD", i + 1)) {
    if (i + 6 <= json_text.size() && std::strchr("89ABCDEFabcdef", json_text[i + 3]) != nullptr) {
      json_text.replace(i, 6, "\\uFFFD");
    }
  }
  const nlohmann::json data = nlohmann::json::parse(json_text);
  std::vector<Input> inputs;
  for (const auto& c : data) {
    // Array entries that are not objects carry no test case.
    if (!c.is_object()) continue;
    Input input{c["input"].get<std::string>(), std::nullopt};
    // A base that is missing, null or does not parse leaves the optional empty, and the input is
    // then parsed without one.
    if (c.contains("base") && c["base"].is_string()) {
      auto base = url::parse(c["base"].get<std::string>());
      if (base) input.base = std::move(*base);
    }
    inputs.push_back(std::move(input));
  }

  // Sums over all rounds; the division by rounds when printing turns it back into successes per
  // pass.
  size_t ok = 0;
  const int rounds = 2000;
  const double all = time_rounds(rounds, [&] {
    for (const auto& input : inputs)
      ok += url::parse(input.text, input.base ? &*input.base : nullptr).ok();
  });
  const double parses = static_cast<double>(inputs.size()) * rounds;
  std::printf("conformance inputs: %zu, %d rounds: %.0f URLs/s (%.1f ns per URL, %zu parsed)\n",
              inputs.size(), rounds, parses / all, all / parses * 1e9, ok / rounds);

  const std::string typical = "http://127.0.0.1:38471/settings/appearance?tab=2&x=y#top";
  const int n = 2000000;
  size_t len = 0;
  // The result is used unchecked, so the fixed text has to be a valid URL. Adding up the lengths
  // keeps the parses from being optimised away.
  const double one = time_rounds(n, [&] { len += url::parse(typical)->href().size(); });
  std::printf("typical http URL: %.0f URLs/s (%.1f ns per URL)\n", n / one, one / n * 1e9);

  const std::string idn = "https://bücher.example/straße?q=1";
  const int m = 200000;
  const double intl = time_rounds(m, [&] { len += url::parse(idn)->href().size(); });
  std::printf("international host: %.0f URLs/s (%.1f ns per URL)\n", m / intl, intl / m * 1e9);
  // Gives exit code 0 when any length was added, and makes len a value the program really uses.
  return len == 0;
}
