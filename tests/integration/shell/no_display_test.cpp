// Without a display the shell's run fails with an error value, runs no hook
// and leaves the process to report it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/settings.hpp"

TEST(ShellWithoutDisplay, RunFailsWithAnErrorAndRunsNoHook) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  bool hookRan = false;
  shell::AppSettings settings;
  settings.window.title = "never shown";
  settings.onStartup = [&](shell::Context&) { hookRan = true; };
  settings.onShutdown = [&](shell::Context&) { hookRan = true; };
  const auto result = shell::run(std::move(settings));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().what(), "cannot open the display");
  EXPECT_FALSE(hookRan);
}
