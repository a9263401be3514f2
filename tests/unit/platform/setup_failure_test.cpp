/*
 * Checks, in a child process started by EXPECT_EXIT, that a setup error ends the program with code
 * 101 and its message on stderr, and that state managed before the error is still released. A
 * marker file carries that last fact back to the parent, since memory changed in the child is not
 * seen there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/app.hpp"
#include "platform/headless/headless.hpp"

namespace orvo::platform {
namespace {

// Writes a marker when released, as a managed child process stops its server.
struct OwnsAResource {
  std::string marker;
  explicit OwnsAResource(std::string path) : marker(std::move(path)) {}
  ~OwnsAResource() {
    if (std::FILE* file = std::fopen(marker.c_str(), "w")) std::fclose(file);
  }
};

TEST(SetupFailure, EndsWith101AfterReleasingManagedState) {
  const std::string marker = ::testing::TempDir() + "orvo-setup-failure-released";
  // A marker left by an earlier run would make the check at the end pass.
  std::remove(marker.c_str());
  EXPECT_EXIT(
      {
        auto backend = std::make_shared<headless::HeadlessBackend>();
        headless::TempFolders temp;
        backend->set_folders(temp.folders());
        Builder builder(backend);
        builder.setup([&](const App& app) -> Result<void> {
          app.manage<OwnsAResource>(marker);
          return Err{"missing default window icon"};
        });
        auto app = builder.build(Context{});
        if (!app) std::exit(3);
        app->run([](const App&, const RunEvent&) {});
        backend->pump();
        std::exit(4);
      },
      ::testing::ExitedWithCode(101), "missing default window icon");
  std::FILE* file = std::fopen(marker.c_str(), "r");
  EXPECT_NE(file, nullptr) << "the managed state was not released";
  if (file != nullptr) std::fclose(file);
}

}  // namespace
}  // namespace orvo::platform
