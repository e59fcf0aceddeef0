/*
 * Builds the FacadeTest fixture: each test gets a scratch install root and temp directory, and a
 * fake HTTP client serving a fixed two-entry manifest at the latest-info URL. The App under test
 * gets a service factory and an availability probe that record what the App asks of them. Helpers
 * turn shell payload entries and log attribute values into text, so tests can compare them as
 * strings. Tests call startUp when they want to see only their own events, commands and log
 * records.
 */
#include "facade_fixture.hpp"

#include <fstream>
#include <variant>

#include <nlohmann/json.hpp>

#include "backend/services/download.hpp"

namespace facade_test {

// Two entries, each with a version, its package URL and a 64-character sha256 string.
std::string manifestJSON() {
  return nlohmann::json{
      {"halvorine", {{"version", "3.4.0"}, {"url", kHalvorineURL}, {"sha256", std::string(64, 'a')}}},
      {"pimbrasco", {{"version", "2.1.0"}, {"url", kPimbrascoURL}, {"sha256", std::string(64, 'b')}}},
  }
      .dump();
}

// Returns "<missing>" for an absent key and "<not text>" when the entry holds a non-string
// alternative.
std::string payloadText(const shell::Payload& payload, std::string_view key) {
  auto it = payload.find(key);
  if (it == payload.end()) return "<missing>";
  if (auto* text = std::get_if<std::string>(&it->second)) return *text;
  return "<not text>";
}

std::string valueText(const zovra::log::Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) return v;
        else if constexpr (std::is_same_v<V, bool>) return v ? "true" : "false";
        else if constexpr (std::is_same_v<V, zovra::Error>) return v.what();
        else if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double>) return std::to_string(v);
        else return "<header map>";
      },
      value);
}

std::string attrText(const zovra::log::Record& record, std::string_view key) {
  const auto* value = zovra::testing::attr(record, key);
  return value ? valueText(*value) : "<missing>";
}

void FacadeTest::SetUp() {
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(scratch.file("tmp"));
  http->serve(zovra::latestInfoURL, 200, manifestJSON());

  // Every service the App creates records its context, so tests can check which context it was
  // built with. Each service gets its own fake file system, seeded from installedPaths as it
  // stands at creation time.
  auto makeService = [this](shell::Context* context, std::shared_ptr<zovra::EventEmitter> emitter) {
    serviceContexts.push_back(context);
    return std::make_unique<zovra::DownloadService>(context, std::move(emitter), http,
                                                    std::make_shared<FakeFileSystem>(installedPaths),
                                                    std::make_shared<FakeRunner>());
  };
  // Called from App tasks on other threads, hence the lock. It records each probed URL and reports
  // it reachable unless markUnreachable listed it.
  auto probe = [this](const std::string& url) {
    std::lock_guard lock(probeMutex);
    probed.push_back(url);
    return !unreachable.contains(url);
  };
  app = std::make_unique<zovra::App>(makeService, runner, root, probe);
}

void FacadeTest::makeBundle(std::string_view name) {
  const auto macos = std::filesystem::path(bundle(name)) / "Contents" / "MacOS";
  std::filesystem::create_directories(macos);
  std::ofstream(macos / "app") << "#!/bin/sh\n";
}

void FacadeTest::markUnreachable(std::string url) {
  std::lock_guard lock(probeMutex);
  unreachable.insert(std::move(url));
}

std::vector<std::string> FacadeTest::probedURLs() const {
  std::lock_guard lock(probeMutex);
  return probed;
}

void FacadeTest::startUp() {
  app->startup(ctx);
  ctx.forgetEvents();
  runner->forgetCommands();
  // Replaces the log capture, dropping the records written during start-up.
  logs.emplace();
}

std::vector<std::string> FacadeTest::loggedMessages() const {
  std::vector<std::string> messages;
  for (const auto& record : logRecords()) messages.push_back(record.message);
  return messages;
}

}  // namespace facade_test
