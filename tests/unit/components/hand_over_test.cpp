// The single-instance hand-over message every platform sends: what it
// carries, what is not one, and the size rule of a later start.
#include "platform/components/single_instance/hand_over.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::platform::components::single_instance {
namespace {

TEST(HandOverMessage, CarriesTheArgumentsAndFolderWithinTheCap) {
  const std::vector<std::string> args = {"C:\\Program Files\\orvo\\orvo.exe", "--flag",
                                         "\xC3\xBCn\xC3\xAF"
                                         "code",
                                         ""};
  const HandOverMessage sent = hand_over_message(args, "/home/m\xC3\xA9");
  EXPECT_FALSE(sent.oversized);
  EXPECT_EQ(sent.notice, "");
  const auto decoded = decode_hand_over(sent.message);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, args);
  EXPECT_EQ(decoded->cwd, "/home/m\xC3\xA9");
}

// A message of exactly the cap is sent; one byte more and only the program's
// name goes, so the running instance just shows its window.
TEST(HandOverMessage, PastTheCapOnlyTheProgramIsSent) {
  const std::string frame = encode_hand_over({"orvo", ""}, "/");
  const std::string filler(kMaxHandOverBytes - frame.size(), 'x');
  const HandOverMessage at_cap = hand_over_message({"orvo", filler}, "/");
  EXPECT_EQ(at_cap.message.size(), kMaxHandOverBytes);
  EXPECT_FALSE(at_cap.oversized);

  const HandOverMessage over = hand_over_message({"orvo", filler + "x", "--more"}, "/work");
  EXPECT_TRUE(over.oversized);
  const auto decoded = decode_hand_over(over.message);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, std::vector<std::string>{"orvo"});
  EXPECT_EQ(decoded->cwd, "/work");
  EXPECT_EQ(over.notice,
            "orvo: the arguments of this start are too large to hand over (" +
                std::to_string(kMaxHandOverBytes + 14) +  // "x", ,"--more" and "work"
                " bytes, at most 1048576); the running instance only shows its window\n");
}

}  // namespace
}  // namespace orvo::platform::components::single_instance
