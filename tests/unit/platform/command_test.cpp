/*
 * Checks how a command reads its arguments from a call and how its answer gets back. For the
 * arguments, calls are built by hand and each extraction is turned into one text, so a single
 * table can compare values and errors alike. For the answers, a Responder is given a callback that
 * collects what it receives. This shows that copies share one answer, that the first one counts,
 * and that a call released without an answer is rejected.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/command.hpp"

namespace orvo::platform {
namespace {

// The application and the window stay null, so only code that leaves them alone may take this
// call. The responder's callback does nothing, which swallows the rejection that follows when the
// call is released unanswered.
CommandCall call_with(std::string name, Payload payload) {
  return CommandCall{
      std::move(name), std::move(payload),          Caller{"main", "main", ""}, nullptr,
      nullptr,         Responder([](bool, Json) {})};
}

// Selects the extraction function for a row of the table below.
enum class Kind { String, OptionalString, Bool };

// One extraction as text: "= value", "none", or the error text.
std::string extract(Kind kind, const CommandCall& call, std::string_view key) {
  switch (kind) {
    case Kind::String: {
      auto got = arg_string(call, key);
      return got ? "= " + got.value() : got.error();
    }
    case Kind::OptionalString: {
      auto got = arg_optional_string(call, key);
      // Two questions are asked in turn: whether reading failed, and then whether there was a
      // value. An absent argument is a success without a value and must not look like an error.
      if (!got) return got.error();
      return got.value() ? "= " + *got.value() : "none";
    }
    case Kind::Bool: {
      auto got = arg_bool(call, key);
      return got ? (got.value() ? "= true" : "= false") : got.error();
    }
  }
  // Not reached for the three enumerators, as each case returns.
  return "";
}

TEST(ArgumentExtraction, AnswersWithTheBridgesTexts) {
  const std::string theme = "invalid args `theme` for command `set_ui_theme`: ";
  const std::string missing = theme + "command set_ui_theme missing required key theme";
  const std::string bytes = theme +
                            "command set_ui_theme expected a value for key theme but the IPC "
                            "call used a bytes payload";
  struct Case {
    const char* what;
    Kind kind;
    Payload payload;
    std::string expected;
  };
  // Nothing is converted: the string "true" and the number 1 are no booleans. Null and absent
  // differ for a required string, which reports a wrong type for the one and a missing key for the
  // other, but both give "none" for an optional one. A payload that is not an object counts as one
  // without the key. A bytes payload is an error even for an optional argument.
  const std::vector<Case> cases = {
      {"string", Kind::String, Json{{"theme", "dark"}}, "= dark"},
      {"empty string", Kind::String, Json{{"theme", ""}}, "= "},
      {"other members ignored", Kind::String, Json{{"x", 1}, {"theme", "light"}}, "= light"},
      {"string absent", Kind::String, Json::object(), missing},
      {"string from an array payload", Kind::String, Json::array({"dark"}), missing},
      {"string from a null payload", Kind::String, Json(nullptr), missing},
      {"string from bytes", Kind::String, RawBytes{1, 2}, bytes},
      {"string given null", Kind::String, Json{{"theme", nullptr}},
       theme + "invalid type: null, expected a string"},
      {"string given a number", Kind::String, Json{{"theme", 3}},
       theme + "invalid type: integer `3`, expected a string"},
      {"string given a float", Kind::String, Json{{"theme", 0.5}},
       theme + "invalid type: floating point `0.5`, expected a string"},
      {"string given a map", Kind::String, Json{{"theme", Json::object()}},
       theme + "invalid type: map, expected a string"},
      {"string given a list", Kind::String, Json{{"theme", Json::array()}},
       theme + "invalid type: sequence, expected a string"},
      {"string given a boolean", Kind::String, Json{{"theme", true}},
       theme + "invalid type: boolean `true`, expected a string"},

      {"optional present", Kind::OptionalString, Json{{"theme", "x"}}, "= x"},
      {"optional absent", Kind::OptionalString, Json::object(), "none"},
      {"optional null", Kind::OptionalString, Json{{"theme", nullptr}}, "none"},
      {"optional from a non-object payload", Kind::OptionalString, Json("dark"), "none"},
      {"optional from a null payload", Kind::OptionalString, Json(nullptr), "none"},
      {"optional given a number", Kind::OptionalString, Json{{"theme", 7}},
       theme + "invalid type: integer `7`, expected a string"},
      {"optional from bytes", Kind::OptionalString, RawBytes{}, bytes},

      {"boolean true", Kind::Bool, Json{{"theme", true}}, "= true"},
      {"boolean false", Kind::Bool, Json{{"theme", false}}, "= false"},
      {"boolean given a string", Kind::Bool, Json{{"theme", "true"}},
       theme + "invalid type: string \"true\", expected a boolean"},
      {"boolean given a number", Kind::Bool, Json{{"theme", 1}},
       theme + "invalid type: integer `1`, expected a boolean"},
      {"boolean given null", Kind::Bool, Json{{"theme", nullptr}},
       theme + "invalid type: null, expected a boolean"},
      {"boolean absent", Kind::Bool, Json::object(), missing},
      {"boolean from bytes", Kind::Bool, RawBytes{0}, bytes},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract(c.kind, call_with("set_ui_theme", c.payload), "theme"), c.expected) << c.what;
  }
}

// There are three outcomes: a pointer to the member, a success with a null pointer when the object
// lacks the key, and an error when the payload is no object at all. Callers must therefore check
// for success before they look at the pointer.
TEST(ArgumentExtraction, MemberLookupTellsAbsentFromUnreadable) {
  const CommandCall call = call_with("c", Json{{"k", Json::array()}});
  auto present = arg_member(call, "k");
  ASSERT_TRUE(present.ok());
  ASSERT_NE(present.value(), nullptr);
  EXPECT_TRUE(present.value()->is_array());
  const CommandCall empty = call_with("c", Json::object());
  auto absent = arg_member(empty, "k");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent.value(), nullptr);
  EXPECT_EQ(arg_member(call_with("c", Json(1)), "k").error(),
            "invalid args `k` for command `c`: command c missing required key k");
  EXPECT_FALSE(arg_member(call_with("c", RawBytes{}), "k").ok());
}

TEST(InvalidArgsText, QuotesKeyAndCommandWithBackquotes) {
  // Key and command are both plain text, so swapped arguments would still compile; two different
  // names make such a mix-up visible.
  EXPECT_EQ(invalid_args_text("quit", "set_close_quits", "detail"),
            "invalid args `quit` for command `set_close_quits`: detail");
}

// Collects answers for the tests below. The callback holds a pointer to this object, so the object
// must outlive all responders made from it.
struct Answers {
  std::mutex mutex;
  // The first part is true for resolve and false for reject.
  std::vector<std::pair<bool, Json>> given;
  Responder responder() {
    return Responder([this](bool ok, Json value) {
      // Responders may answer from several threads, and growing a vector from two of them at once
      // would be a data race.
      std::lock_guard lock(mutex);
      given.emplace_back(ok, std::move(value));
    });
  }
};

TEST(Responder, TheFirstAnswerWinsAndLaterOnesAreIgnored) {
  Answers answers;
  {
    // The inner scope releases both copies before the answers are counted, so a stray rejection on
    // release would be caught too.
    Responder responder = answers.responder();
    Responder copy = responder;
    EXPECT_FALSE(responder.answered());
    responder.resolve(Json(1));
    copy.reject(Json("late"));
    responder.resolve(Json(2));
    // The answer was given through the other object, so the copies share their state.
    EXPECT_TRUE(copy.answered());
  }
  ASSERT_EQ(answers.given.size(), 1u);
  EXPECT_TRUE(answers.given[0].first);
  EXPECT_EQ(answers.given[0].second, Json(1));
}

TEST(Responder, ACallReleasedUnansweredIsRejected) {
  Answers answers;
  {
    Responder responder = answers.responder();
    // Releasing the first of the two copies must stay silent; if each copy answered for itself,
    // two rejections would be counted.
    Responder copy = responder;  // only the last copy answers
  }
  ASSERT_EQ(answers.given.size(), 1u);
  EXPECT_FALSE(answers.given[0].first);
  EXPECT_EQ(answers.given[0].second, Json("command was not answered"));
}

TEST(Responder, ThreadsRacingToAnswerGiveExactlyOneAnswer) {
  // The outcome of a race varies from run to run, so it is repeated to give different
  // interleavings a chance.
  for (int round = 0; round < 20; ++round) {
    Answers answers;
    {
      Responder responder = answers.responder();
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([responder, t] {
          // Threads 0, 2, 4 and 6 resolve while 1, 3, 5 and 7 reject, so the two kinds of answer
          // compete with each other as well.
          if (t % 2 == 0) {
            responder.resolve(Json(t));
          } else {
            responder.reject(Json(t));
          }
        });
      }
      for (auto& thread : threads) thread.join();
    }
    // Needs no lock, since the threads have been joined and the responders are gone. Which thread
    // won is left open.
    EXPECT_EQ(answers.given.size(), 1u);
  }
}

}  // namespace
}  // namespace orvo::platform
