#include <gtest/gtest.h>

#include <string>

#include "platform/os/process.hpp"
#include "shell/core/identity_probe.hpp"

namespace orvo::core {
namespace {

const std::string kId(64, 'a');

struct JudgeCase {
  std::string name;
  std::string received;
  std::string error;  // empty: accepted
};

TEST(JudgeIdentityResponse, Table) {
  const std::string upper(64, 'A');
  const JudgeCase cases[] = {
      {"plain", "HTTP/1.1 204 No Content\r\nx-vexo-desktop-instance: " + kId + "\r\n\r\n", ""},
      {"header name case ignored",
       "HTTP/1.1 204 No Content\r\nX-Vexo-Desktop-Instance: " + kId + "\r\n\r\n", ""},
      {"value trimmed",
       "HTTP/1.1 204 No Content\r\nx-vexo-desktop-instance:\t " + kId + " \t\r\n\r\n", ""},
      {"second header right",
       "HTTP/1.1 204 No Content\r\nx-vexo-desktop-instance: wrong\r\nx-vexo-desktop-instance: " +
           kId + "\r\n\r\n",
       ""},
      {"HTTP/1.0", "HTTP/1.0 204 No Content\r\nx-vexo-desktop-instance: " + kId + "\r\n\r\n", ""},
      {"bare line feeds", "HTTP/1.1 204 No Content\nx-vexo-desktop-instance: " + kId + "\n", ""},
      {"no blank line, closed", "HTTP/1.1 204 X\r\nx-vexo-desktop-instance: " + kId, ""},
      {"value in upper case",
       "HTTP/1.1 204 No Content\r\nx-vexo-desktop-instance: " + upper + "\r\n\r\n",
       "unexpected response: HTTP/1.1 204 No Content"},
      {"blank before colon",
       "HTTP/1.1 204 No Content\r\nx-vexo-desktop-instance : " + kId + "\r\n\r\n",
       "unexpected response: HTTP/1.1 204 No Content"},
      {"status 200", "HTTP/1.1 200 OK\r\nx-vexo-desktop-instance: " + kId + "\r\n\r\n",
       "unexpected response: HTTP/1.1 200 OK"},
      {"nothing after the code", "HTTP/1.1 204\r\nx-vexo-desktop-instance: " + kId + "\r\n\r\n",
       "unexpected response: HTTP/1.1 204"},
      {"header in the body",
       "HTTP/1.1 204 No Content\r\n\r\nx-vexo-desktop-instance: " + kId + "\r\n\r\n",
       "unexpected response: HTTP/1.1 204 No Content"},
      {"invalid UTF-8 after the head",
       "HTTP/1.1 204 No Content\r\nx-vexo-desktop-instance: " + kId + "\r\n\r\n\xff",
       "unexpected response: HTTP/1.1 204 No Content"},
      {"nothing", "", "empty response"},
      {"only blank lines", "\r\n\r\n", "empty response"},
      {"first line of white space", "  \r\nx: y\r\n\r\n", "empty response"},
      {"invalid bytes in the first line", "HTTP/1.1 500 \xff\r\n\r\n",
       "unexpected response: HTTP/1.1 500 \xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    auto judged = judge_identity_response(c.received, kId);
    if (c.error.empty()) {
      EXPECT_TRUE(judged.ok()) << c.name << ": " << judged.error();
    } else {
      ASSERT_FALSE(judged.ok()) << c.name;
      EXPECT_EQ(judged.error(), c.error) << c.name;
    }
  }
}

TEST(JudgeIdentityResponse, LongFirstLineCutAt80Characters) {
  const std::string line = "HTTP/1.1 500 " + std::string(187, 'x');  // 200 characters
  auto judged = judge_identity_response(line + "\r\n\r\n", kId);
  ASSERT_FALSE(judged.ok());
  EXPECT_EQ(judged.error(), "unexpected response: " + line.substr(0, 80));
  // Characters, not bytes: 100 two-byte characters give 80 characters.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xc3\xa9";
  judged = judge_identity_response(wide, kId);
  EXPECT_EQ(judged.error(), "unexpected response: " + wide.substr(0, 160));
}

TEST(IdentityRequest, ExactBytes) {
  ServerAddress address;
  address.port = 38471;
  EXPECT_EQ(identity_request(address),
            "GET /api/desktop/identity HTTP/1.1\r\nHost: 127.0.0.1:38471\r\nConnection: "
            "close\r\n\r\n");
}

TEST(FormatTimeout, NumberThenUnit) {
  using std::chrono::milliseconds;
  EXPECT_EQ(format_timeout(milliseconds(2000)), "2s");
  EXPECT_EQ(format_timeout(milliseconds(500)), "500ms");
  EXPECT_EQ(format_timeout(milliseconds(1500)), "1.5s");
  EXPECT_EQ(format_timeout(milliseconds(1005)), "1.005s");
}

}  // namespace
}  // namespace orvo::core
