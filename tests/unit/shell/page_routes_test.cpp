// Which request paths the embedded page answers, and with what.

#include <gtest/gtest.h>

#include <vector>

#include "shell/core/page_routes.hpp"

namespace {

// Stored paths carry the "frontend/dist" root, which requests leave out. secret.txt sits under the
// root but outside assets, and other.html sits outside the root, so the cases can show that
// neither is reachable.
const std::vector<shell::EmbeddedFile> kFiles = {
    {"frontend/dist/index.html", "<html>"},
    {"frontend/dist/assets/index-abc.js", "js"},
    {"frontend/dist/assets/index-abc.css", "css"},
    {"frontend/dist/assets/Lato-Regular.ttf", "ttf"},
    {"frontend/dist/assets/halvorine.png", "png"},
    {"frontend/dist/assets/logo.svg", "svg"},
    {"frontend/dist/assets/data.json", "{}"},
    {"frontend/dist/assets/my file.js", "spaced"},
    {"frontend/dist/secret.txt", "not an asset"},
    {"frontend/other.html", "outside the root"},
};

TEST(PageRoutes, ServesTheDocumentAndAssetsWithTheirTypes) {
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  };
  // "/" and "/index.html" both give the document. Other files are served only under /assets/, with
  // the type chosen from the extension. Escapes are decoded before lookup, so "my%20file.js" finds
  // "my file.js". Dot segments are refused even when written as %2e%2e, as are an empty segment, a
  // bad or cut-off escape, and a request that names the stored root prefix.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<html>"},
      {"/index.html", 200, "text/html; charset=utf-8", "<html>"},
      {"/assets/index-abc.js", 200, "text/javascript; charset=utf-8", "js"},
      {"/assets/index-abc.css", 200, "text/css; charset=utf-8", "css"},
      {"/assets/Lato-Regular.ttf", 200, "font/ttf", "ttf"},
      {"/assets/halvorine.png", 200, "image/png", "png"},
      {"/assets/logo.svg", 200, "image/svg+xml", "svg"},
      {"/assets/data.json", 200, "application/json", "{}"},
      {"/assets/my%20file.js", 200, "text/javascript; charset=utf-8", "spaced"},
      // Everything else is a 404.
      {"/assets/missing.js", 404, "", ""},
      {"/assets/", 404, "", ""},
      {"/secret.txt", 404, "", ""},
      {"/assets/../secret.txt", 404, "", ""},
      {"/assets/%2e%2e/secret.txt", 404, "", ""},
      {"/assets/../../other.html", 404, "", ""},
      {"/assets//index-abc.js", 404, "", ""},
      {"/assets/bad%zz", 404, "", ""},
      {"/assets/bad%2", 404, "", ""},
      {"/frontend/dist/index.html", 404, "", ""},
  };
  for (const auto& c : cases) {
    // A 404 carries an empty type and an empty body, so all three fields are compared in every
    // case.
    const auto response = shell::resolvePageRequest(kFiles, "frontend/dist", c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.contentType, c.type) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
  }
}

TEST(PageRoutes, RootMayEndWithASlash) {
  // The root may carry a trailing slash, and "/" still resolves to the same index.html.
  EXPECT_EQ(shell::resolvePageRequest(kFiles, "frontend/dist/", "/").status, 200);
}

TEST(PageRoutes, OnlyThePageOriginIsThePage) {
  struct Case {
    const char* uri;
    bool page;
  };
  // Only the zovra scheme with host exactly "app" counts, with or without a path. A longer host
  // ("app.evil"), a user part before "@", another host or scheme, and the empty string are all
  // refused.
  const Case cases[] = {
      {"zovra://app/", true},
      {"zovra://app", true},
      {"zovra://app/assets/x.js", true},
      {"zovra://app.evil/", false},
      {"zovra://app@evil/", false},
      {"zovra://other/", false},
      {"https://app/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::isPageUri(c.uri), c.page) << c.uri;
}

}  // namespace
