#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/json.hpp"
#include "process_state.hpp"
#include "server_test_support.hpp"
#include "shell/server/launch.hpp"
#include "shell/server/server_process.hpp"

// launch_server where the server's environment, PATH and the connect error
// are POSIX's.
namespace orvo::server_test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

TEST_F(Launch, ServerThatNeverListensTimesOutAndIsStopped) {
  use_fake("never-listen");
  server::LaunchOptions options;
  options.deadline_seconds = 1;
  auto launched = server::launch_server(app_.app(), kToken, kInstanceId, options);
  ASSERT_FALSE(launched.ok());
  EXPECT_THAT(launched.error(),
              MatchesRegex("orvo server did not start within 1 seconds \\([1-9][0-9]* probes, "
                           "last: connect failed: Connection refused \\(os error 111\\)\\); see " +
                           log_path().string()));
  EXPECT_THAT(desktop_log(), HasSubstr("server.log tail:\nfake server never listens"));
  const std::uint32_t pid = fake_pid();
  EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
}

TEST_F(Launch, EnvironmentFolderAndAppendedLog) {
  use_fake("env");
  fs::create_directories(log_path().parent_path());
  { std::ofstream(log_path()) << "earlier run\n"; }
  ASSERT_EQ(setenv("no_proxy", " intranet, ,LOCALHOST ", 1), 0);
  ASSERT_EQ(setenv("NO_PROXY", "ignored", 1), 0);
  ASSERT_EQ(setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1), 0);

  auto launched = server::launch_server(app_.app(), kToken, kInstanceId);
  ASSERT_TRUE(launched.ok()) << launched.error();
  server::ServerProcess process(std::move(launched->child));

  const auto recorded = platform::Json::parse(read_text(scratch_.path() / "env.json"));
  const auto& env = recorded["env"];
  EXPECT_EQ(env["HOSTNAME"], "127.0.0.1");
  EXPECT_EQ(env["PORT"], std::to_string(launched->port));
  EXPECT_EQ(env["NODE_ENV"], "production");
  EXPECT_EQ(env["NEXT_TELEMETRY_DISABLED"], "1");
  EXPECT_EQ(env["VEXO_WEB_PARENT_PID"], std::to_string(::getpid()));
  EXPECT_EQ(env["VEXO_DESKTOP_API_TOKEN"], kToken);
  EXPECT_EQ(env["VEXO_DESKTOP_INSTANCE_ID"], kInstanceId);
  EXPECT_EQ(env["NO_PROXY"], "intranet,LOCALHOST,127.0.0.1");
  EXPECT_EQ(env["no_proxy"], "intranet,LOCALHOST,127.0.0.1");
  EXPECT_EQ(env["PATH"], "/usr/bin:/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(env["VEXO_DESKTOP_COMPILE_CACHE_DIR"],
            (app_.folders().cache / "node-compile-cache").string());
  // The server's end of the pipe that closes when the shell dies.
  EXPECT_EQ(env["VEXO_DESKTOP_LIFELINE_FD"], "3");
  EXPECT_EQ(env["ORVO_FAKE_MODE"], "env");  // the rest is inherited
  EXPECT_EQ(recorded["cwd"], fs::canonical(server_dir_).string());
  EXPECT_EQ(recorded["argv"][1], (server_dir_ / "desktop-server.cjs").string());

  ASSERT_TRUE(eventually([&] {
    const std::string log = read_text(log_path());
    return log.find("fake env to stdout") != std::string::npos &&
           log.find("fake env to stderr") != std::string::npos;
  }));
  EXPECT_THAT(read_text(log_path()), StartsWith("earlier run\n"));
}

}  // namespace
}  // namespace orvo::server_test
