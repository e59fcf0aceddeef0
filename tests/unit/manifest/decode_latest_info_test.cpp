/*
 * Table tests for decodeLatestInfo, which turns JSON text into a LatestInfo holding version, URL
 * and SHA-256 texts for two application entries. Accepted documents are compared field by field,
 * and rejected ones must fail as a whole with a non-empty message. Per the tables, names match
 * regardless of letter case, unknown members are ignored, and missing or null members leave empty
 * texts. A member of the wrong JSON type, malformed text or anything after the first value fails
 * the decode.
 */
#include <gtest/gtest.h>

#include <string>

#include "backend/services/download.hpp"

namespace zovra {
namespace {

struct DecodeCase {
  const char* label;
  const char* json;
  LatestInfo want;
};
// Prints only the label, so a failing parameterized case is named readably in the test output.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label; }


// When case variants of one name repeat, the last non-null one wins: Version 2 replaces 1, and the
// later null leaves 2. Texts are passed through unvalidated, and a top-level null, even padded
// with white space, decodes like an empty object.
const DecodeCase kDecodes[] = {
    {"full document",
     R"({"halvorine":{"version":"2.1","url":"https://h/h.dmg","sha256":"aa"},
         "pimbrasco":{"version":"3.0","url":"https://h/p.zip","sha256":"bb"}})",
     {{"2.1", "https://h/h.dmg", "aa"}, {"3.0", "https://h/p.zip", "bb"}}},
    {"keys in other letter cases",
     R"({"Halvorine":{"Version":"2.1","URL":"u","SHA256":"aa"},"PIMBRASCO":{"vErSiOn":"3.0"}})",
     {{"2.1", "u", "aa"}, {"3.0", "", ""}}},
    {"unknown members ignored at both levels",
     R"({"zephyra":{"version":"9"},"halvorine":{"version":"1","channel":"beta","size":12},"extra":[1,2]})",
     {{"1", "", ""}, {}}},
    {"missing application entry leaves its texts empty", R"({"halvorine":{"version":"1","url":"u","sha256":"s"}})",
     {{"1", "u", "s"}, {}}},
    {"null members leave texts empty", R"({"halvorine":null,"pimbrasco":{"version":null,"url":"u","sha256":null}})",
     {{}, {"", "u", ""}}},
    {"top level null", "null", {}},
    {"top level null with white space around", " \n\tnull \r\n", {}},
    {"empty object", "{}", {}},
    {"texts are passed on unchecked", R"({"halvorine":{"version":"","url":"not a url","sha256":"ABC"}})",
     {{"", "not a url", "ABC"}, {}}},
    {"later case variant wins, null keeps the earlier",
     R"({"halvorine":{"version":"1","Version":"2","VERSION":null}})", {{"2", "", ""}, {}}},
    {"escapes decoded", R"({"pimbrasco":{"url":"https://h/a\u0020b\/c"}})", {{}, {"", "https://h/a b/c", ""}}},
};

class DecodeLatestInfo : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeLatestInfo, Decodes) {
  const auto& c = GetParam();
  auto got = decodeLatestInfo(c.json);
  // The streamed error() is evaluated only when the assertion fails, that is, when there is no
  // value.
  ASSERT_TRUE(got.has_value()) << got.error().what();
  EXPECT_EQ(got->Halvorine.Version, c.want.Halvorine.Version);
  EXPECT_EQ(got->Halvorine.URL, c.want.Halvorine.URL);
  EXPECT_EQ(got->Halvorine.SHA256, c.want.Halvorine.SHA256);
  EXPECT_EQ(got->Pimbrasco.Version, c.want.Pimbrasco.Version);
  EXPECT_EQ(got->Pimbrasco.URL, c.want.Pimbrasco.URL);
  EXPECT_EQ(got->Pimbrasco.SHA256, c.want.Pimbrasco.SHA256);
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeLatestInfo, ::testing::ValuesIn(kDecodes));

struct RejectCase {
  const char* label;
  const char* json;
};
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.label; }


// Empty or blank input is an error, unlike a literal null; a wrong type under a case-variant key
// fails just as it would under the exact name.
const RejectCase kRejects[] = {
    {"empty input", ""},
    {"only white space", "  \n"},
    {"malformed", R"({"halvorine":{"version":"1"})"},
    {"version as a number", R"({"halvorine":{"version":2.1}})"},
    {"url as a boolean", R"({"pimbrasco":{"url":true}})"},
    {"sha256 as an object", R"({"pimbrasco":{"sha256":{}}})"},
    {"entry as text", R"({"halvorine":"2.1"})"},
    {"entry as an array", R"({"pimbrasco":[]})"},
    {"top level array", "[]"},
    {"top level text", R"("halvorine")"},
    {"top level number", "42"},
    {"trailing garbage", R"({"halvorine":{}} x)"},
    {"second value after the first", "{} {}"},
    {"wrong type under a case-variant key",
     R"({"HALVORINE":{"Sha256":1}})"},
};

class RejectLatestInfo : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectLatestInfo, FailsWholeDecoding) {
  auto got = decodeLatestInfo(GetParam().json);
  EXPECT_FALSE(got.has_value()) << GetParam().label;
  // Guarded so error() is read only when decoding actually failed.
  if (!got) {
    EXPECT_FALSE(got.error().what().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RejectLatestInfo, ::testing::ValuesIn(kRejects));

}  // namespace
}  // namespace zovra
