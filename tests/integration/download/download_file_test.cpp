/*
 * Integration tests for DownloadService::DownloadFile against a local HTTPS server whose CA the
 * client trusts. The fixture points TMPDIR at a scratch directory and seeds dest with an older
 * release. It also serves a manifest whose two digests both match a random body. The tests check
 * several things: a verified download replaces dest; the HEAD and GET carry the cache-busting
 * headers; progress events carry the service's context; and each failure gives its exact text. On
 * failure, every scratch path the recording file system saw created is removed and dest keeps its
 * old content. Further tests cover TMPDIR handling and concurrent downloads on one service.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "backend/events/events.hpp"
#include "backend/services/curl_http_client.hpp"
#include "backend/services/download.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/inert_context.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/recording_file_system.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_data.hpp"

namespace zovra {
namespace {

using testing::HttpsTestServer;
using Handler = HttpsTestServer::Handler;
using testing::randomBytes;
using testing::sha256Hex;

// The service receives this route's URL as its manifest address, so checksum lookups come here.
constexpr const char* kManifestPath = "/installer/latest.json";

// Casting through unsigned char keeps std::toupper defined for bytes above 127. The tests use it
// to build a digest that differs only in letter case.
std::string upper(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// Only the two digests vary between tests. The Halvorine version, 2.1.0, is what its progress
// events report.
std::string manifest(std::string_view halvorineDigest, std::string_view pimbrascoDigest) {
  return std::string(R"({"halvorine":{"version":"2.1.0","url":"u","sha256":")") + std::string(halvorineDigest) +
         R"("},"pimbrasco":{"version":"3.4.5","url":"u","sha256":")" + std::string(pimbrascoDigest) + R"("}})";
}

class DownloadFileTest : public ::testing::Test {
 protected:
  // Both manifest digests match body by default, so a download under either name verifies unless a
  // test reroutes the manifest. The old content of dest lets each failure test confirm dest was
  // left alone.
  void SetUp() override {
    std::filesystem::create_directories(scratch);
    std::filesystem::create_directories(out);
    testing::writeFile(dest, "an older release");
    server.route(kManifestPath, HttpsTestServer::file(manifest(sha256Hex(body), sha256Hex(body))));
    server.route("/Halvorine.dmg", HttpsTestServer::file(body));
  }

  // A fresh service per call, whose client trusts only the test server's CA and has probe off. The
  // 30-second default is long enough that only the stall test, which passes 1500 ms, can fail on
  // time.
  std::unique_ptr<DownloadService> service(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return std::make_unique<DownloadService>(
        &context, emitter,
        std::make_shared<CurlHTTPClient>(CurlClientSettings{.timeout = timeout, .probe = false,
                                                            .caFile = server.caFile()}),
        fs, nullptr, server.url(kManifestPath));
  }

  Result<void> download(std::string_view name = "Halvorine", std::string_view path = "/Halvorine.dmg") {
    return service()->DownloadFile(name, server.url(path), dest);
  }

  // Scratch files are named zovra-installer-<digits> directly under TMPDIR, so any such name left
  // in scratch means a download did not clean up.
  std::vector<std::string> scratchLeftovers() const {
    std::vector<std::string> left;
    for (auto& name : testing::listDir(scratch)) {
      if (name.starts_with("zovra-installer-")) left.push_back(name);
    }
    return left;
  }

  std::vector<testing::RecordedEvent> progressEvents() const {
    std::vector<testing::RecordedEvent> progress;
    for (auto& e : emitter->events()) {
      if (e.name == events::kProgress) progress.push_back(e);
    }
    return progress;
  }

  // 300*1024+123 = 307323 bytes from seed 42. That is not a multiple of 32 KiB, so the last read
  // is a partial chunk.
  const std::string body = randomBytes(300 * 1024 + 123, 42);
  testing::ScopedTempDir tmp{"zovra-download-test"};
  const std::string scratch = tmp.file("scratch");
  const std::string out = tmp.file("out");
  const std::string dest = out + "/Halvorine.dmg";
  // Members are initialised in declaration order, so this must stay below scratch, whose value it
  // sets TMPDIR to for the fixture's lifetime.
  testing::ScopedEnv tmpdir{"TMPDIR", scratch};
  HttpsTestServer server;
  // Only its address matters: events must carry the service's context.
  testing::InertContext context;
  std::shared_ptr<testing::RecordingEmitter> emitter = std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<testing::RecordingFileSystem> fs = std::make_shared<testing::RecordingFileSystem>();
};

TEST_F(DownloadFileTest, VerifiedFileReplacesTheOlderOneAtDest) {
  auto result = download();
  ASSERT_TRUE(result.has_value()) << result.error().what();
  EXPECT_TRUE(testing::readFile(dest) == body);
  EXPECT_EQ(testing::listDir(out), std::vector<std::string>{"Halvorine.dmg"});
  EXPECT_TRUE(testing::listDir(scratch).empty());

  ASSERT_EQ(fs->created().size(), 1u);
  // The file system records the scratch path as created once and removed once, even on success.
  EXPECT_EQ(fs->removed(), fs->created()) << "the guard removes the scratch path, finding nothing after the move";

  // One progress event per chunk read, the last at 90 (download done).
  auto progress = progressEvents();
  // 307323 / 32768 is 9 in integer division, so at least nine reads of at most 32 KiB must each
  // have sent an event.
  ASSERT_GE(progress.size(), body.size() / (32 * 1024));
  for (const auto& e : progress) {
    EXPECT_EQ(e.ctx, &context);
    EXPECT_EQ(std::get<std::string>(e.payload.at("name")), "Halvorine");
    EXPECT_EQ(std::get<std::string>(e.payload.at("version")), "2.1.0");
    // The size is in MiB: 307323 / 1048576 is about 0.293, identical in every event.
    EXPECT_DOUBLE_EQ(std::get<double>(e.payload.at("size")), static_cast<double>(body.size()) / 1048576.0);
  }
  EXPECT_DOUBLE_EQ(std::get<double>(progress.back().payload.at("progress")), 90.0);
}

// find()->second assumes each header is present. Only requests for the file path are checked, so
// the manifest fetch is left out of the HEAD-then-GET order.
TEST_F(DownloadFileTest, BothRequestsCarryTheFourHeaders) {
  ASSERT_TRUE(download().has_value());
  std::vector<std::string> methods;
  for (const auto& r : server.requests()) {
    if (r.path != "/Halvorine.dmg") continue;
    methods.push_back(r.method);
    EXPECT_EQ(r.headers.find("Accept-Encoding")->second, "identity");
    EXPECT_EQ(r.headers.find("Cache-Control")->second, "no-cache, no-store, must-revalidate");
    EXPECT_EQ(r.headers.find("Pragma")->second, "no-cache");
    EXPECT_EQ(r.headers.find("Expires")->second, "0");
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"HEAD", "GET"}));
  // The digest comes from a fetch made after the GET was answered.
  EXPECT_EQ(server.count("GET", kManifestPath), 1u);
}

// The Pimbrasco digest is an arbitrary string because only the Halvorine entry is consulted. With
// nothing to read, no progress event is sent at all.
TEST_F(DownloadFileTest, ZeroLengthFileVerifiesAgainstTheEmptyDigest) {
  server.route("/empty", HttpsTestServer::file(""));
  server.route(kManifestPath, HttpsTestServer::file(manifest(sha256Hex(""), "x")));
  auto result = download("Halvorine", "/empty");
  ASSERT_TRUE(result.has_value()) << result.error().what();
  EXPECT_EQ(testing::readFile(dest), "");
  EXPECT_TRUE(progressEvents().empty());
}

struct NameCase {
  const char* name;
  // Whether the download must succeed.
  bool verifies;  // the file matches only the Pimbrasco entry
};

// Here the Halvorine digest belongs to other content and only the Pimbrasco digest matches body. A
// name verifies exactly when it does not select the Halvorine entry. The cases show that empty,
// lower-case and trailing-space names all fall to the Pimbrasco entry, and only the exact
// "Halvorine" fails.
TEST_F(DownloadFileTest, OnlyTheExactNameHalvorineSelectsItsEntry) {
  server.route(kManifestPath, HttpsTestServer::file(manifest(sha256Hex("other"), sha256Hex(body))));
  const NameCase cases[] = {{"Pimbrasco", true}, {"", true}, {"halvorine", true}, {"Halvorine ", true},
                            {"Halvorine", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("name \"") + c.name + "\"");
    EXPECT_EQ(download(c.name).has_value(), c.verifies);
  }
}

struct FaultCase {
  const char* label;
  // Installs the fault on the test's server; returns the download's path.
  std::function<std::string(HttpsTestServer&, const std::string& body)> arrange;
  // A trailing "*" asks for a prefix match, used where the rest of the text comes from the
  // transport.
  std::function<std::string(const std::string& body)> error;  // whole text; "...*" means a prefix
  // Whether exactly one GET for the download's path is expected.
  bool getSent;
  // Whether exactly one scratch file is expected to be created, and then removed.
  bool scratchCreated;
};

// Lets googletest print a case by its label instead of its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

// Returns its argument as a std::string, so the fixed-text lambdas return the same type as the
// computed ones.
std::string fixed(std::string s) { return s; }

const FaultCase kFaults[] = {
    {"upper-case digest in the manifest",
     [](HttpsTestServer& s, const std::string& body) {
       // The digest comparison is case-sensitive. The message lists the manifest's value first and
       // the computed one second.
       s.route(kManifestPath, HttpsTestServer::file(manifest(upper(sha256Hex(body)), "x")));
       return "/Halvorine.dmg";
     },
     [](const std::string& body) {
       return "checksum validation failed: expected " + upper(sha256Hex(body)) + ", got " + sha256Hex(body);
     },
     true, true},
    {"body shorter than the HEAD announced",
     [](HttpsTestServer& s, const std::string& body) {
       // HEAD announces the full length but GET sends 10 bytes fewer. With 307323 announced, the
       // error reads "wrote 307313 of 307323 bytes".
       s.route("/f", HttpsTestServer::headThenGet(HttpsTestServer::file(body),
                                                  HttpsTestServer::file(body.substr(0, body.size() - 10))));
       return "/f";
     },
     [](const std::string& body) {
       return "incomplete write: wrote " + std::to_string(body.size() - 10) + " of " + std::to_string(body.size()) +
              " bytes";
     },
     true, true},
    {"body longer than the HEAD announced",
     [](HttpsTestServer& s, const std::string& body) {
       // GET sends 10 bytes more than announced, so the text reads "wrote 307333 of 307323 bytes":
       // the extra bytes are written, then the count is rejected.
       s.route("/f", HttpsTestServer::headThenGet(HttpsTestServer::file(body), HttpsTestServer::file(body + "0123456789")));
       return "/f";
     },
     [](const std::string& body) {
       return "incomplete write: wrote " + std::to_string(body.size() + 10) + " of " + std::to_string(body.size()) +
              " bytes";
     },
     true, true},
    {"no Content-Length",
     [](HttpsTestServer& s, const std::string& body) {
       // Without a Content-Length the expected size is -1, and no byte count can match it.
       s.route("/f", HttpsTestServer::withoutContentLength(body));
       return "/f";
     },
     [](const std::string& body) { return "incomplete write: wrote " + std::to_string(body.size()) + " of -1 bytes"; },
     true, true},
    {"HEAD 206",
     [](HttpsTestServer& s, const std::string&) {
       // Even a 2xx status other than 200 on the HEAD stops the download before any GET or scratch
       // file.
       s.route("/f", HttpsTestServer::status(206));
       return "/f";
     },
     [](const std::string&) { return fixed("failed to get file size: HEAD request failed: server returned 206"); },
     false, false},
    {"HEAD 404",
     [](HttpsTestServer& s, const std::string&) {
       s.route("/f", HttpsTestServer::status(404));
       return "/f";
     },
     [](const std::string&) { return fixed("failed to get file size: HEAD request failed: server returned 404"); },
     false, false},
    {"HEAD 500",
     [](HttpsTestServer& s, const std::string&) {
       s.route("/f", HttpsTestServer::status(500));
       return "/f";
     },
     [](const std::string&) { return fixed("failed to get file size: HEAD request failed: server returned 500"); },
     false, false},
    {"GET 500",
     [](HttpsTestServer& s, const std::string& body) {
       // The HEAD succeeds but the GET fails, and no scratch file is expected. So the scratch file
       // is created only after the GET has been answered successfully.
       s.route("/f", HttpsTestServer::headThenGet(HttpsTestServer::file(body), HttpsTestServer::status(500, "oops")));
       return "/f";
     },
     [](const std::string&) { return fixed("download failed: server returned 500"); }, true, false},
    {"connection dropped mid-body",
     [](HttpsTestServer& s, const std::string& body) {
       // The server announces the full length, sends 1000 bytes and drops the connection. Only the
       // prefix is fixed, since the rest is the transport's own text.
       s.route("/f", HttpsTestServer::headThenGet(HttpsTestServer::file(body),
                                                  HttpsTestServer::truncated(body.substr(0, 1000), body.size())));
       return "/f";
     },
     [](const std::string&) { return fixed("failed to write file: *"); }, true, true},
    {"manifest fetch fails after the scratch file exists",
     [](HttpsTestServer& s, const std::string&) {
       // The checksum is fetched after the body is on disk, so this failure must still remove the
       // scratch file.
       s.route(kManifestPath, HttpsTestServer::status(500));
       return "/Halvorine.dmg";
     },
     [](const std::string&) {
       return fixed("failed to get checksum info: failed to fetch latest info: server returned 500");
     },
     true, true},
};

class DownloadFaults : public DownloadFileTest, public ::testing::WithParamInterface<FaultCase> {};

// One run per row of kFaults. Beyond the error text, each row checks how far the download got and
// that nothing was left in scratch or written to dest.
TEST_P(DownloadFaults, FailWithTheirTextAndLeaveNothingBehind) {
  const auto& c = GetParam();
  const std::string path = c.arrange(server, body);
  auto result = download("Halvorine", path);
  ASSERT_FALSE(result.has_value());
  const std::string want = c.error(body);
  if (want.ends_with('*')) {
    EXPECT_TRUE(result.error().what().starts_with(want.substr(0, want.size() - 1))) << result.error().what();
  } else {
    EXPECT_EQ(result.error().what(), want);
  }
  EXPECT_EQ(server.count("GET", path), c.getSent ? 1u : 0u);
  EXPECT_EQ(fs->created().size(), c.scratchCreated ? 1u : 0u);
  EXPECT_EQ(fs->removed(), fs->created());
  EXPECT_TRUE(scratchLeftovers().empty());
  EXPECT_EQ(testing::readFile(dest), "an older release");
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadFaults, ::testing::ValuesIn(kFaults));

// The event's text starts with a capital letter, unlike the returned error. Its progress is an
// int64 zero, while ordinary progress events carry a double.
TEST_F(DownloadFileTest, ChecksumMismatchSendsTheFailureEvent) {
  server.route(kManifestPath, HttpsTestServer::file(manifest(upper(sha256Hex(body)), "x")));
  ASSERT_FALSE(download().has_value());
  auto progress = progressEvents();
  ASSERT_FALSE(progress.empty());
  const auto& last = progress.back();
  EXPECT_EQ(last.ctx, &context);
  EXPECT_EQ(last.payload, events::checksumFailureProgress("Halvorine", "Checksum validation failed: expected " +
                                                                           upper(sha256Hex(body)) + ", got " +
                                                                           sha256Hex(body)));
  EXPECT_EQ(std::get<std::int64_t>(last.payload.at("progress")), 0);
}

// With no announced size there is no percentage to report, and the download then fails on the byte
// count.
TEST_F(DownloadFileTest, NoContentLengthSendsNoProgress) {
  server.route("/f", HttpsTestServer::withoutContentLength(body));
  ASSERT_FALSE(download("Halvorine", "/f").has_value());
  EXPECT_TRUE(progressEvents().empty());
}

// The server sends 5000 bytes and then stalls for 20 s, well past the 1.5 s client limit. The copy
// fails with the client's timeout while dest keeps the old release.
TEST_F(DownloadFileTest, StallPastTheClientLimitFailsTheCopy) {
  server.route("/f", HttpsTestServer::headThenGet(HttpsTestServer::file(body),
                                                  server.stallAfter(body.substr(0, 5000), body.size(),
                                                                    std::chrono::seconds(20))));
  auto result = service(std::chrono::milliseconds(1500))->DownloadFile("Halvorine", server.url("/f"), dest);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().what().starts_with("failed to write file: ")) << result.error().what();
  EXPECT_NE(result.error().what().find("timed out"), std::string::npos) << result.error().what();
  EXPECT_TRUE(scratchLeftovers().empty());
  EXPECT_EQ(testing::readFile(dest), "an older release");
}

// Each call uses a fresh service, and all of them share the fixture's recording file system.
TEST_F(DownloadFileTest, FailuresBeforeAndAroundTheScratchFile) {
  // The URL cannot be parsed: nothing is sent.
  auto unparsable = service()->DownloadFile("Halvorine", "https://exa mple/x.dmg", dest);
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_TRUE(unparsable.error().what().starts_with("failed to get file size: failed to create HEAD request: parse "))
      << unparsable.error().what();

  // Nobody listens.
  auto refused = service()->DownloadFile("Halvorine", "https://127.0.0.1:1/x.dmg", dest);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().what().starts_with("failed to get file size: HEAD request failed: HEAD \""))
      << refused.error().what();

  // The temporary directory does not exist.
  {
    testing::ScopedEnv missing("TMPDIR", tmp.file("no-such-dir"));
    auto noScratch = download();
    ASSERT_FALSE(noScratch.has_value());
    EXPECT_TRUE(noScratch.error().what().starts_with("failed to create temp file: open " + tmp.file("no-such-dir") +
                                                     "/zovra-installer-"))
        << noScratch.error().what();
  }

  // The destination's directory does not exist: the verified file cannot be moved.
  auto unmovable = service()->DownloadFile("Halvorine", server.url("/Halvorine.dmg"), tmp.file("gone/Halvorine.dmg"));
  ASSERT_FALSE(unmovable.has_value());
  EXPECT_TRUE(unmovable.error().what().starts_with("failed to move file to destination: rename ")) << unmovable.error().what();
  EXPECT_TRUE(scratchLeftovers().empty());
  // A scratch file that could not be created has nothing to remove.
  ASSERT_EQ(fs->created().size(), 2u);
  EXPECT_EQ(fs->removed(), std::vector<std::string>{fs->created().back()});
  EXPECT_EQ(testing::readFile(dest), "an older release");
}

// Expected results for one TMPDIR setting.
struct TmpdirCase {
  const char* label;
  std::optional<std::string> tmpdir;  // "@" stands for the test's scratch directory
  std::string wantDir;                // likewise
};

// An unset or empty TMPDIR falls back to /tmp, so those two cases use the real /tmp. Trailing or
// doubled separators must not reach the joined path.
TEST_F(DownloadFileTest, ScratchFileLiesDirectlyInTheTemporaryDirectory) {
  const TmpdirCase cases[] = {
      {"unset", std::nullopt, "/tmp"},
      {"empty", "", "/tmp"},
      {"trailing separator", "@/", "@"},
      {"doubled separators", "@//", "@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // "@/" becomes scratch + "/", and "@" becomes scratch itself.
    auto expand = [&](std::string s) { return s.starts_with("@") ? scratch + s.substr(1) : s; };
    std::optional<std::string> value = c.tmpdir ? std::optional(expand(*c.tmpdir)) : std::nullopt;
    // An empty optional unsets TMPDIR for the scope instead of setting it.
    testing::ScopedEnv env("TMPDIR", value);
    const auto before = fs->created().size();
    ASSERT_TRUE(download().has_value());
    ASSERT_EQ(fs->created().size(), before + 1);
    const std::string created = fs->created().back();
    EXPECT_TRUE(std::regex_match(created, std::regex(expand(c.wantDir) + "/zovra-installer-[0-9]+"))) << created;
    EXPECT_EQ(created.find("//"), std::string::npos) << created;
    // After a successful move the scratch path no longer exists.
    EXPECT_FALSE(std::filesystem::exists(created));
  }
}

// Two threads share one service, each downloading its own file three times. The six scratch paths
// must all differ. The threads join at the end of the block, before any result is read.
TEST_F(DownloadFileTest, ConcurrentDownloadsUseTheirOwnScratchFiles) {
  const std::string other = randomBytes(200 * 1024, 7);
  server.route("/pimbrasco.zip", HttpsTestServer::file(other));
  server.route(kManifestPath, HttpsTestServer::file(manifest(sha256Hex(body), sha256Hex(other))));
  auto svc = service();
  const std::string pimbrascoDest = out + "/pimbrasco.zip";
  constexpr int kRounds = 3;
  std::vector<Result<void>> halvorine, pimbrasco;
  {
    std::jthread a([&] {
      for (int i = 0; i < kRounds; ++i) halvorine.push_back(svc->DownloadFile("Halvorine", server.url("/Halvorine.dmg"), dest));
    });
    std::jthread b([&] {
      for (int i = 0; i < kRounds; ++i) {
        pimbrasco.push_back(svc->DownloadFile("Pimbrasco", server.url("/pimbrasco.zip"), pimbrascoDest));
      }
    });
  }
  for (auto& r : halvorine) EXPECT_TRUE(r.has_value()) << r.error().what();
  for (auto& r : pimbrasco) EXPECT_TRUE(r.has_value()) << r.error().what();
  EXPECT_TRUE(testing::readFile(dest) == body);
  EXPECT_TRUE(testing::readFile(pimbrascoDest) == other);
  auto created = fs->created();
  std::ranges::sort(created);
  EXPECT_EQ(created.size(), std::size_t{2 * kRounds});
  // After sorting, any duplicate path sits next to its twin, so adjacent_find finds it.
  EXPECT_EQ(std::ranges::adjacent_find(created), created.end()) << "two downloads shared a scratch path";
  EXPECT_TRUE(scratchLeftovers().empty());
}

}  // namespace
}  // namespace zovra
