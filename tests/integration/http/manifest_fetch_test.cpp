/*
 * Checks how DownloadService::GetLatestInfo fetches the installer manifest from a local HTTPS test
 * server and decodes it into per-application version, URL and checksum entries. Each test builds a
 * service around a CurlHTTPClient that trusts the server's own CA file, routes handlers on the
 * server, calls GetLatestInfo and then inspects the returned value or error, the requests the
 * server saw, and the log records captured meanwhile. A table of cases covers status codes, bad
 * bodies, key casing, extra or missing applications and redirects; the remaining tests pin down
 * request headers, log order, log attributes and the absence of caching.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "backend/services/curl_http_client.hpp"
#include "backend/services/download.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/recording_emitter.hpp"

namespace zovra {
namespace {

using testing::HttpsTestServer;

// Route on the test server and the path of every service URL built by service(), so the two always
// meet.
constexpr const char* kManifestPath = "/installer/latest.json";

// The first and the redirect table cases expect exactly these six values, and the logging test
// compares the raw body against this text byte for byte.
const char* const kGoodManifest = R"({
  "halvorine": {"version": "2.1.0", "url": "https://cdn.example/Halvorine-2.1.0.dmg", "sha256": "aa11"},
  "pimbrasco": {"version": "3.4.5", "url": "https://cdn.example/pimbrasco.zip", "sha256": "bb22"}
})";

// Each test gets a fresh server and log capture, so routes, seen requests and records never carry
// over between tests.
class ManifestFetch : public ::testing::Test {
 protected:
  // The client's caFile is the server's, which lets the HTTPS handshake with the loopback server
  // verify; probe is off and the timeout is 10 seconds.
  std::unique_ptr<DownloadService> serviceFor(std::string manifestURL) {
    return std::make_unique<DownloadService>(
        nullptr, std::make_shared<testing::RecordingEmitter>(),
        std::make_shared<CurlHTTPClient>(CurlClientSettings{.timeout = std::chrono::seconds(10), .probe = false,
                                                            .caFile = server.caFile()}),
        std::make_shared<osFS>(), nullptr, std::move(manifestURL));
  }
  std::unique_ptr<DownloadService> service() { return serviceFor(server.url(kManifestPath)); }

  HttpsTestServer server;
  testing::LogCapture logs;
};

// One row of the parameterised table: the server's behaviour on the manifest path and the outcome
// it must produce.
struct FetchCase {
  const char* label;
  HttpsTestServer::Handler handler;
  std::optional<LatestInfo> want;  // nullopt: fails
  // Empty when the case must succeed; a trailing "*" switches expectError to a prefix check.
  const char* error;               // the whole text, or its beginning when it ends in "*"
};

// Lets gtest name a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.label; }

// Rows show the decoding rules: key names match regardless of case, unknown applications are
// ignored, absent applications and fields stay empty, a numeric version is a decode error, and a
// redirect is followed to the manifest.
FetchCase fetchCases[] = {
    {"200 with a full manifest", HttpsTestServer::file(kGoodManifest, "application/json"),
     LatestInfo{{"2.1.0", "https://cdn.example/Halvorine-2.1.0.dmg", "aa11"},
                {"3.4.5", "https://cdn.example/pimbrasco.zip", "bb22"}},
     ""},
    {"404", HttpsTestServer::status(404, "no such manifest"), std::nullopt,
     "failed to fetch latest info: server returned 404"},
    {"500", HttpsTestServer::status(500, "broken"), std::nullopt, "failed to fetch latest info: server returned 500"},
    {"empty body", HttpsTestServer::file("", "application/json"), std::nullopt, "failed to decode latest info: *"},
    {"body cut short", HttpsTestServer::truncated(R"({"halvorine":)", 400), std::nullopt,
     "failed to read response body: *"},
    {"keys in other cases", HttpsTestServer::file(R"({"Halvorine":{"VERSION":"1","Url":"u","SHA256":"s"}})"),
     LatestInfo{{"1", "u", "s"}, {}}, ""},
    {"a third application", HttpsTestServer::file(R"({"halvorine":{"version":"1"},"zephyra":{"version":"7"}})"),
     LatestInfo{{"1", "", ""}, {}}, ""},
    {"pimbrasco missing", HttpsTestServer::file(R"({"halvorine":{"version":"1","url":"u","sha256":"s"}})"),
     LatestInfo{{"1", "u", "s"}, {}}, ""},
    {"version as a number", HttpsTestServer::file(R"({"pimbrasco":{"version":3}})"), std::nullopt,
     "failed to decode latest info: *"},
    {"redirected to the manifest", HttpsTestServer::redirect("/elsewhere.json"),
     LatestInfo{{"2.1.0", "https://cdn.example/Halvorine-2.1.0.dmg", "aa11"},
                {"3.4.5", "https://cdn.example/pimbrasco.zip", "bb22"}},
     ""},
};

class ManifestFetchTable : public ManifestFetch, public ::testing::WithParamInterface<FetchCase> {};

// For "failed to decode latest info: *" the prefix is everything before the star, and the message
// must be strictly longer than it, so a cause has to follow the prefix.
void expectError(const Error& error, std::string_view want) {
  if (want.ends_with('*')) {
    EXPECT_TRUE(error.what().starts_with(want.substr(0, want.size() - 1))) << error.what();
    EXPECT_GT(error.what().size(), want.size() - 1) << "the cause is missing";
  } else {
    EXPECT_EQ(error.what(), want);
  }
}

TEST_P(ManifestFetchTable, FetchesAndDecodes) {
  const auto& c = GetParam();
  server.route(kManifestPath, c.handler);
  // Routed in every case so the redirect row has a target; the other rows never request it.
  server.route("/elsewhere.json", HttpsTestServer::file(kGoodManifest));
  auto got = service()->GetLatestInfo();
  if (!c.want) {
    ASSERT_FALSE(got.has_value());
    expectError(got.error(), c.error);
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().what();
  // Each of the six fields is compared on its own, so a failure names the field that differs.
  EXPECT_EQ(got->Halvorine.Version, c.want->Halvorine.Version);
  EXPECT_EQ(got->Halvorine.URL, c.want->Halvorine.URL);
  EXPECT_EQ(got->Halvorine.SHA256, c.want->Halvorine.SHA256);
  EXPECT_EQ(got->Pimbrasco.Version, c.want->Pimbrasco.Version);
  EXPECT_EQ(got->Pimbrasco.URL, c.want->Pimbrasco.URL);
  EXPECT_EQ(got->Pimbrasco.SHA256, c.want->Pimbrasco.SHA256);
}

INSTANTIATE_TEST_SUITE_P(Table, ManifestFetchTable, ::testing::ValuesIn(fetchCases));

// Exactly one GET must reach the server, carrying the three cache headers; the loop checks that
// the client adds no Accept, Accept-Encoding or User-Agent header by itself.
TEST_F(ManifestFetch, SendsTheThreeCacheHeadersAndNothingElseOfItsOwn) {
  server.route(kManifestPath, HttpsTestServer::file(kGoodManifest));
  ASSERT_TRUE(service()->GetLatestInfo().has_value());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& h = seen[0].headers;
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(h.find("Cache-Control")->second, "no-cache, no-store, must-revalidate");
  EXPECT_EQ(h.find("Pragma")->second, "no-cache");
  EXPECT_EQ(h.find("Expires")->second, "0");
  for (const char* absent : {"Accept", "Accept-Encoding", "User-Agent"}) EXPECT_EQ(h.count(absent), 0u) << absent;
}

// Collects the messages in recording order, so the comparison below checks both the set of steps
// and their sequence.
std::vector<std::string> messages(const testing::LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs.records()) out.push_back(r.message);
  return out;
}

// The manifest path redirects, so one logged request ends at a different URL from the one asked
// for.
TEST_F(ManifestFetch, LogsEachStepOfASuccessfulFetch) {
  server.route(kManifestPath, HttpsTestServer::redirect("/elsewhere.json"));
  server.route("/elsewhere.json", HttpsTestServer::file(kGoodManifest, "application/json"));
  ASSERT_TRUE(service()->GetLatestInfo().has_value());

  EXPECT_EQ(messages(logs), (std::vector<std::string>{"Fetching latest version info", "Request headers",
                                                      "Response status", "Response headers", "Raw JSON response",
                                                      "Successfully fetched latest info"}));
  // std::get throws if the attribute holds another type, so a wrongly typed attribute fails the
  // test instead of passing silently.
  auto text = [](const log::Record& r, std::string_view key) { return std::get<std::string>(*testing::attr(r, key)); };
  auto records = logs.records();
  EXPECT_EQ(text(records[0], "url"), server.url(kManifestPath));
  const auto& sent = std::get<log::HeaderMap>(*testing::attr(records[1], "headers"));
  // Three headers: the cache headers checked in the previous test, and nothing else.
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(text(records[2], "status"), "200 OK");
  EXPECT_TRUE(std::get<log::HeaderMap>(*testing::attr(records[3], "headers")).contains("Content-Type"));
  EXPECT_EQ(text(records[4], "body"), kGoodManifest);
  // The success record's attribute keys must appear in this exact order.
  EXPECT_EQ(testing::attrKeys(records[5]),
            (std::vector<std::string>{"halvorine_version", "pimbrasco_version", "pimbrasco_url", "request_url"}));
  EXPECT_EQ(text(records[5], "halvorine_version"), "2.1.0");
  EXPECT_EQ(text(records[5], "pimbrasco_version"), "3.4.5");
  EXPECT_EQ(text(records[5], "pimbrasco_url"), "https://cdn.example/pimbrasco.zip");
  // The URL asked for, not the one a redirect reached.
  EXPECT_EQ(text(records[5], "request_url"), server.url(kManifestPath));
}

// A 503 yields one error-level record whose status_code is an integer, and because the body is
// never read no raw-response record appears.
TEST_F(ManifestFetch, BadStatusIsLoggedWithItsCodeAndTheBodyLeftUnread) {
  server.route(kManifestPath, HttpsTestServer::status(503, "try later"));
  ASSERT_FALSE(service()->GetLatestInfo().has_value());
  auto failures = logs.withMessage("Failed to fetch latest info");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, log::Level::Error);
  EXPECT_EQ(std::get<std::int64_t>(*testing::attr(failures[0], "status_code")), 503);
  EXPECT_TRUE(logs.withMessage("Raw JSON response").empty());
}

// Even an empty body is logged as the raw response before decoding rejects it, so the failure can
// be traced to what arrived.
TEST_F(ManifestFetch, EmptyBodyIsLoggedBeforeDecodingFails) {
  server.route(kManifestPath, HttpsTestServer::file(""));
  ASSERT_FALSE(service()->GetLatestInfo().has_value());
  auto raw = logs.withMessage("Raw JSON response");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(std::get<std::string>(*testing::attr(raw[0], "body")), "");
  EXPECT_EQ(logs.withMessage("Failed to decode latest info").size(), 1u);
}

// A URL with a space fails while the request is built, before any network step; the silent
// listener instead makes the 300 ms client timeout end the GET, and that error must carry its
// cause.
TEST_F(ManifestFetch, UnparsableAndUnreachableUrlsFailAtTheirOwnStep) {
  auto unparsable = serviceFor("https://exa mple/latest.json")->GetLatestInfo();
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_TRUE(unparsable.error().what().starts_with("failed to create request: parse ")) << unparsable.error().what();
  EXPECT_EQ(logs.withMessage("Failed to create request").size(), 1u);

  testing::SilentListener silent;  // accepted, then never answered: the client's limit ends it
  auto unreachable = std::make_unique<DownloadService>(
                         nullptr, nullptr,
                         std::make_shared<CurlHTTPClient>(CurlClientSettings{
                             .timeout = std::chrono::milliseconds(300), .probe = false, .caFile = server.caFile()}),
                         nullptr, nullptr, silent.url("https", kManifestPath))
                         ->GetLatestInfo();
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().what().starts_with("failed to fetch latest info: GET ")) << unreachable.error().what();
  ASSERT_NE(unreachable.error().cause(), nullptr);
}

// The manifest is swapped between two calls on one service; seeing both versions and two GETs
// shows nothing is cached.
TEST_F(ManifestFetch, EveryCallFetchesAfresh) {
  server.route(kManifestPath, HttpsTestServer::file(R"({"halvorine":{"version":"1"}})"));
  auto svc = service();
  auto first = svc->GetLatestInfo();
  server.route(kManifestPath, HttpsTestServer::file(R"({"halvorine":{"version":"2"}})"));
  auto second = svc->GetLatestInfo();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Halvorine.Version, "1");
  EXPECT_EQ(second->Halvorine.Version, "2");
  EXPECT_EQ(server.count("GET", kManifestPath), 2u);
}

// latestInfoURL is checked only for its scheme and path, not for its host.
TEST_F(ManifestFetch, ProductionUrlIsTheBuildSetting) {
  EXPECT_TRUE(latestInfoURL.starts_with("https://")) << latestInfoURL;
  EXPECT_TRUE(latestInfoURL.ends_with("/installer/latest.json")) << latestInfoURL;
}

}  // namespace
}  // namespace zovra
