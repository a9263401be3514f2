// Differential test: url_tool against Node's URL class, over the conformance inputs
// and a few thousand generated ones (tests/scripts/url_node_diff.mjs).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

TEST(UrlNode, EveryMemberAgreesWithNodesUrl) {
  const std::string testdata = std::string(ORVO_SOURCE_DIR) + "/tests/data/url/urltestdata.json";
  if (!std::ifstream(testdata)) FAIL() << "test data missing: " << testdata;
  const std::string command = "/usr/bin/node '" ORVO_SOURCE_DIR
                              "/tests/scripts/url_node_diff.mjs' '" ORVO_BINARY_DIR
                              "/tools/url_tool' '" +
                              testdata + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find(" 0 differences"), std::string::npos) << output;
}

}  // namespace
