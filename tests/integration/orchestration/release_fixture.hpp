#pragma once

// A release on the in-process HTTPS server: a manifest naming a disk image
// for Halvorine and a zip for Pimbrasco, with their digests, and a service
// that fetches from it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/services/download.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/inert_context.hpp"

namespace zovra::testing {

inline constexpr const char* kManifestPath = "/installer/latest.json";
inline constexpr const char* kImagePath = "/releases/Halvorine-2.1.dmg";
inline constexpr const char* kArchivePath = "/releases/pimbrasco-3.4.zip";

struct ReleaseServer {
  HttpsTestServer server;
  std::string image;    // the disk image's bytes
  std::string archive;  // the zip's bytes

  ReleaseServer(std::string imageBytes, std::string archiveBytes);
  // Serves the packages and a manifest; the Halvorine URL may be replaced
  // (by any text, an empty one included).
  void publish(const std::optional<std::string>& halvorineURL = std::nullopt);
  std::string manifest(const std::string& halvorineURL) const;

  // A service over the real client (trusting the test CA) and file system.
  std::unique_ptr<DownloadService> service(shell::Context* ctx, std::shared_ptr<EventEmitter> emitter,
                                           std::shared_ptr<CommandRunner> runner);
};

// One application's events, readable: a run of per-chunk download events
// becomes "download", step events "progress <n> <status>", then "complete"
// or "error: <text>".
std::vector<std::string> eventSummary(const std::vector<RecordedEvent>& events);

}  // namespace zovra::testing
