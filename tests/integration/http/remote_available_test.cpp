#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "backend/services/download.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/temp_dir.hpp"

// The probe trusts only the system's certificate store, so these tests talk
// plain HTTP to the loopback server, plus one HTTPS case that must fail.

namespace zovra {
namespace {

using testing::HttpsTestServer;
using testing::ScopedEnv;

class RemoteAvailable : public ::testing::Test {
 protected:
  HttpsTestServer plain{HttpsTestServer::Transport::PlainHttp};
  // No proxy from the machine's environment may interfere with loopback.
  ScopedEnv noHttpProxy{"http_proxy", std::nullopt};
  ScopedEnv noHttpProxyUpper{"HTTP_PROXY", std::nullopt};
  ScopedEnv noAllProxy{"ALL_PROXY", std::nullopt};
  ScopedEnv noAllProxyLower{"all_proxy", std::nullopt};
};

TEST_F(RemoteAvailable, TrueOnlyForAFinal200ToHead) {
  plain.route("/ok", HttpsTestServer::file("x"));
  plain.route("/no-head", HttpsTestServer::headThenGet(HttpsTestServer::status(405), HttpsTestServer::file("x")));
  plain.route("/moved", HttpsTestServer::redirect("/ok", 301));
  plain.route("/moved-to-404", HttpsTestServer::redirect("/nowhere", 302));
  const std::pair<const char*, bool> cases[] = {
      {"/ok", true},         {"/moved", true},           {"/no-head", false},
      {"/nowhere", false},   {"/moved-to-404", false},   {"/204", false},
      {"/206", false},       {"/403", false},            {"/500", false},
  };
  for (int code : {204, 206, 403, 500}) plain.route("/" + std::to_string(code), HttpsTestServer::status(code));
  for (auto [path, want] : cases) EXPECT_EQ(IsRemoteAvailable(plain.url(path)), want) << path;
  EXPECT_EQ(plain.count("GET", "/no-head"), 0u) << "the probe sends HEAD only";
}

TEST_F(RemoteAvailable, FalseForUnparsableUnreachableAndUntrusted) {
  HttpsTestServer tls;  // signed by the test CA, which the system does not trust
  tls.route("/ok", HttpsTestServer::file("x"));
  EXPECT_FALSE(IsRemoteAvailable(""));
  EXPECT_FALSE(IsRemoteAvailable("not a url"));
  EXPECT_FALSE(IsRemoteAvailable("ftp://127.0.0.1/x"));
  EXPECT_FALSE(IsRemoteAvailable("http://127.0.0.1:1/x"));
  EXPECT_FALSE(IsRemoteAvailable(tls.url("/ok")));
  EXPECT_EQ(tls.count("HEAD", "/ok"), 0u);
}

TEST_F(RemoteAvailable, GivesUpAfterFiveSecondsOnAServerThatNeverAnswers) {
  testing::SilentListener silent;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(IsRemoteAvailable(silent.url("http", "/installer/latest.json")));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  EXPECT_LT(waited, std::chrono::seconds(15));
}

TEST_F(RemoteAvailable, HonoursProxyVariablesFromTheEnvironment) {
  // The "proxy" answers everything with 200; the host behind it does not exist.
  HttpsTestServer proxy(HttpsTestServer::Transport::PlainHttp);
  proxy.route("http://zovra-probe.invalid/app.zip", HttpsTestServer::file("x"));
  proxy.route("/app.zip", HttpsTestServer::file("x"));
  ScopedEnv viaProxy("http_proxy", proxy.url(""));
  ScopedEnv noExceptions("no_proxy", std::nullopt);
  ScopedEnv noExceptionsUpper("NO_PROXY", std::nullopt);
  EXPECT_TRUE(IsRemoteAvailable("http://zovra-probe.invalid/app.zip"));
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace zovra
