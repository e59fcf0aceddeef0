// Shut-down against the real process-wide log, in a binary of its own because
// it sets the log up and closes it for good.

#include <gtest/gtest.h>

#include <string>

#include "app.hpp"
#include "backend/logger/logger.hpp"
#include "fakes.hpp"
#include "tests/support/temp_dir.hpp"

namespace facade_test {
namespace {

std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
  return count;
}

TEST(FacadeShutdown, RunTwiceClosesTheLogOnceAndSendsCloseEachTime) {
  zovra::testing::ScopedTempDir scratch("facade-shutdown");
  zovra::testing::ScopedEnv home("HOME", scratch.path());
  const auto setUp = zovra::log::setUp();
  ASSERT_TRUE(setUp) << setUp.error().what();
  ASSERT_TRUE(zovra::log::LogFile.isOpen());

  auto runner = std::make_shared<FakeRunner>();
  zovra::App app([](shell::Context*, std::shared_ptr<zovra::EventEmitter>) { return nullptr; }, runner,
                 scratch.file("Applications"), [](const std::string&) { return true; });
  FakeContext ctx;

  app.shutdown(ctx);
  EXPECT_FALSE(zovra::log::LogFile.isOpen());
  app.shutdown(ctx);

  const auto events = ctx.events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event.name, "close");
    EXPECT_FALSE(event.payload.has_value());
  }

  const std::string contents =
      zovra::testing::readFile(scratch.file("Library/Application Support/zovra-installer/logs/installer.log"));
  // The first run logs before it closes; the second run's line goes nowhere.
  EXPECT_EQ(occurrences(contents, "Application shutting down"), 1u) << contents;
  EXPECT_TRUE(runner->commands().empty());
}

}  // namespace
}  // namespace facade_test
