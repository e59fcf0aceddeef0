/*
 * Builds the release the orchestration tests download from. ReleaseServer serves the two packages
 * and a JSON manifest with their SHA-256 digests on the in-process HTTPS server, and hands out a
 * DownloadService that reaches that server through a curl client trusting the server's CA file.
 * eventSummary turns one application's recorded events into short strings that tests compare
 * whole.
 */
#include "tests/integration/orchestration/release_fixture.hpp"

#include <variant>

#include "backend/services/curl_http_client.hpp"
#include "tests/support/test_data.hpp"

namespace zovra::testing {

ReleaseServer::ReleaseServer(std::string imageBytes, std::string archiveBytes)
    : image(std::move(imageBytes)), archive(std::move(archiveBytes)) {}

std::string ReleaseServer::manifest(const std::string& halvorineURL) const {
  // The digests are computed from image and archive on every call, so a test that changes those
  // bytes and publishes again still gets a matching manifest. Only Halvorine's URL can be
  // replaced; Pimbrasco's is always the server's archive path.
  return R"({"halvorine":{"version":"2.1.0","url":")" + halvorineURL + R"(","sha256":")" + sha256Hex(image) +
         R"("},"pimbrasco":{"version":"3.4.5","url":")" + server.url(kArchivePath) + R"(","sha256":")" +
         sha256Hex(archive) + R"("}})";
}

void ReleaseServer::publish(const std::optional<std::string>& halvorineURL) {
  // Every call registers all three routes again, replacing earlier ones, including any a test set
  // after the previous publish.
  server.route(kImagePath, HttpsTestServer::file(image));
  server.route(kArchivePath, HttpsTestServer::file(archive));
  server.route(kManifestPath,
               HttpsTestServer::file(manifest(halvorineURL.value_or(server.url(kImagePath))),
                                     "application/json"));
}

std::unique_ptr<DownloadService> ReleaseServer::service(shell::Context* ctx, std::shared_ptr<EventEmitter> emitter,
                                                        std::shared_ptr<CommandRunner> runner) {
  auto client = std::make_shared<CurlHTTPClient>(CurlClientSettings{.caFile = server.caFile()});
  return std::make_unique<DownloadService>(ctx, std::move(emitter), std::move(client), std::make_shared<osFS>(),
                                           std::move(runner), server.url(kManifestPath));
}

std::vector<std::string> eventSummary(const std::vector<RecordedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    const auto& payload = event.payload;
    if (event.name == "progress") {
      const auto& progress = payload.at("progress");
      if (std::holds_alternative<double>(progress)) {
        // A run of consecutive chunk events, whose progress is a double, yields a single
        // "download". For example, three chunks, then an integer step of 90, then two more chunks
        // give "download", "progress 90 ...", "download".
        if (out.empty() || out.back() != "download") out.push_back("download");
        continue;
      }
      out.push_back("progress " + std::to_string(std::get<std::int64_t>(progress)) + " " +
                    std::get<std::string>(payload.at("status")));
    } else if (event.name == "error") {
      out.push_back("error: " + std::get<std::string>(payload.at("error")));
    } else {
      out.push_back(event.name);
    }
  }
  return out;
}

}  // namespace zovra::testing
