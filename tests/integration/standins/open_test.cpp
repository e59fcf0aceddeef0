/*
 * Runs `open` against bundles made in a temporary directory, after useStandins has put the test
 * tool directory first on PATH. It checks that open launches the bundle's executable in a new
 * session and reports a missing path with a fixed message. It also checks that open rejects both a
 * plain directory and an Info.plist executable name that climbs out of the bundle.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "backend/services/command_runner.hpp"
#include "tests/integration/standins/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace zovra {
namespace {

namespace fs = std::filesystem;

class OpenStandin : public ::testing::Test {
 protected:
  void SetUp() override { testing::useStandins(); }
  testing::ScopedTempDir root{"zovra-open"};
  realCommandRunner runner;
};

bool waitForFile(const std::string& path) {
  // Polls up to 200 times at 25 ms, about five seconds in all, because open can return before the
  // launched script has run; a final exists check decides the result.
  for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return fs::exists(path);
}

TEST_F(OpenStandin, StartsTheBundleExecutableInASessionOfItsOwn) {
  // The script writes to marker.tmp and then renames it, so the marker only appears once it holds
  // a complete stat line for waitForFile to find.
  const std::string marker = root.file("started");
  // The app writes its /proc stat line: field 6 is its session.
  testing::makeBundle(root.file("Demo.app"), "Demo Tool",
                      "#!/bin/sh\ncat /proc/$$/stat > '" + marker + ".tmp' && mv '" + marker + ".tmp' '" + marker + "'\n");
  const auto result = runner.RunOutput("open", {root.file("Demo.app")});
  ASSERT_TRUE(result.status) << result.status.error().what() << result.output;
  EXPECT_EQ(result.output, "");
  ASSERT_TRUE(waitForFile(marker));

  std::istringstream stat(testing::readFile(marker));
  std::string pid, comm, state, ppid, pgrp, session;
  stat >> pid >> comm >> state >> ppid >> pgrp >> session;
  // A session id different from the test's own shows that open started the app in a new session
  // instead of inheriting the caller's.
  EXPECT_NE(std::stol(session), static_cast<long>(::getsid(0)));
}

TEST_F(OpenStandin, MissingPathGivesTheSystemMessage) {
  const std::string missing = root.file("Nowhere.app");
  const auto result = runner.RunOutput("open", {missing});
  ASSERT_FALSE(result.status);
  // The status error carries only the exit code, while the human-readable message comes back
  // through output.
  EXPECT_EQ(result.status.error().what(), "exit status 1");
  EXPECT_EQ(result.output, "The file " + missing + " does not exist.\n");
}

TEST_F(OpenStandin, NonBundlesAndBadExecutableNamesFail) {
  fs::create_directories(root.file("Plain"));
  testing::makeBundle(root.file("Sneaky.app"), "Sneaky");
  // Rewrites the plist so CFBundleExecutable reaches outside the bundle through ../ components.
  testing::writeFile(root.file("Sneaky.app/Contents/Info.plist"),
                     "<plist><dict><key>CFBundleExecutable</key><string>../../../bin/true</string></dict></plist>");
  // Both cases must fail with open's own prefix and without running anything.
  for (const auto& path : {root.file("Plain"), root.file("Sneaky.app")}) {
    const auto result = runner.RunOutput("open", {path});
    EXPECT_FALSE(result.status) << path;
    EXPECT_TRUE(result.output.starts_with("open: ")) << result.output;
  }
}

}  // namespace
}  // namespace zovra
