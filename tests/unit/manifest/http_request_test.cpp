/*
 * Tests for building HTTP requests. newRequest keeps the method and URL exactly as given and
 * starts with no headers, or it fails with an error that quotes the URL. setHeader replaces every
 * earlier value of a header. canonicalHeaderName capitalises each dash-separated word and returns
 * names containing other characters as they are.
 */
#include <gtest/gtest.h>

#include "backend/services/curl_http_client.hpp"
#include "backend/services/http_client.hpp"

namespace zovra {
namespace {

TEST(NewRequest, KeepsMethodAndUrl) {
  auto r = newRequest("HEAD", "https://cdn.example/installer/latest.json?x=1");
  ASSERT_TRUE(r.has_value()) << r.error().what();
  EXPECT_EQ(r->method, "HEAD");
  EXPECT_EQ(r->url, "https://cdn.example/installer/latest.json?x=1");
  EXPECT_TRUE(r->headers.empty());
}

TEST(NewRequest, RejectsUnparsableUrls) {
  // Each URL fails for a different reason: it is empty, it has no scheme, its host contains a
  // space, its bracket is never closed, or its port is above 65535.
  for (const char* url : {"", "no scheme here", "https://exa mple/", "https://[::1/x", "https://host:99999/"}) {
    auto r = newRequest("GET", url);
    EXPECT_FALSE(r.has_value()) << url;
    if (!r) {
      // Only checked when parsing failed, since r.error() is only valid then; the message must
      // contain the URL in the form parse "<url>".
      EXPECT_NE(r.error().what().find(std::string("parse \"") + url + "\""), std::string::npos) << r.error().what();
    }
  }
}

TEST(SetHeader, ReplacesEarlierValue) {
  // The header starts with two values, so a setHeader that appended instead of replacing would
  // leave three.
  HTTPRequest r{.method = "GET", .url = "https://h/", .headers = {{"Pragma", {"a", "b"}}}};
  r.setHeader("Pragma", "no-cache");
  EXPECT_EQ(r.headers.at("Pragma"), std::vector<std::string>{"no-cache"});
}

TEST(CanonicalHeaderName, FollowsTheUsualSpelling) {
  const std::pair<const char*, const char*> cases[] = {
      {"content-length", "Content-Length"}, {"CONTENT-TYPE", "Content-Type"}, {"x-request-id", "X-Request-Id"},
      {"etag", "Etag"},                     {"www-authenticate", "Www-Authenticate"},
      {"bad header", "bad header"},         {"", ""},
  };
  // "bad header" has a space and so is not a valid name; like the empty name, it comes back
  // unchanged.
  for (auto [in, want] : cases) EXPECT_EQ(canonicalHeaderName(in), want) << in;
}

}  // namespace
}  // namespace zovra
