#pragma once

// An App wired to fakes: a recording shell context, a command runner that
// starts nothing, a scripted availability probe, a scratch install root and a
// DownloadService over a fake HTTP client and file system.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app.hpp"
#include "fakes.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace facade_test {

inline constexpr const char* kPimbrascoURL = "https://cdn.example.test/pimbrasco/pimbrasco-2.1.0.zip";
inline constexpr const char* kHalvorineURL = "https://cdn.example.test/halvorine/Halvorine-3.4.0.dmg";

std::string manifestJSON();
std::string payloadText(const shell::Payload& payload, std::string_view key);
std::string valueText(const zovra::log::Value& value);
// The text of a record's attribute, or "<missing>".
std::string attrText(const zovra::log::Record& record, std::string_view key);

class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override;

  std::string bundle(std::string_view name) const { return root + "/" + std::string(name); }
  void makeBundle(std::string_view name);
  void markUnreachable(std::string url);
  std::vector<std::string> probedURLs() const;
  // Runs startup and forgets what it did, so a test sees only its own calls.
  void startUp();
  std::vector<zovra::log::Record> logRecords() const { return logs->records(); }
  std::vector<zovra::log::Record> logged(std::string_view message) const { return logs->withMessage(message); }
  std::vector<std::string> loggedMessages() const;

  zovra::testing::ScopedTempDir scratch{"facade-test"};
  const std::string root = scratch.file("Applications");
  // The installation flows write scratch files under TMPDIR; keep them here.
  zovra::testing::ScopedEnv tmpDir{"TMPDIR", scratch.file("tmp")};

  FakeContext ctx;
  std::optional<zovra::testing::LogCapture> logs{std::in_place};
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>(openLikeTheTool);
  std::shared_ptr<FakeHTTPClient> http = std::make_shared<FakeHTTPClient>();
  std::set<std::string> installedPaths;

  mutable std::mutex probeMutex;
  std::set<std::string> unreachable;
  std::vector<std::string> probed;

  std::vector<shell::Context*> serviceContexts;
  std::unique_ptr<zovra::App> app;
};

}  // namespace facade_test
