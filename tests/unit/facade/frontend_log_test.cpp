// The page's "frontend:log" lines, delivered through the subscription that
// start-up makes.

#include <nlohmann/json.hpp>

#include "facade_fixture.hpp"

namespace facade_test {
namespace {

using nlohmann::json;
using zovra::log::Level;

// One level-mapping case: the level string the page sends, and the level the facade should log at,
// or none when the string is not recognized.
struct LevelCase {
  const char* label;
  std::string level;
  std::optional<Level> expected;  // none: nothing is logged
};
void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.label; }


class FrontendLogLevel : public FacadeTest, public ::testing::WithParamInterface<LevelCase> {};

// The listener formats the record as "[Frontend:<context>] <message>" and adds no attributes.
TEST_P(FrontendLogLevel, MapsToTheLogCall) {
  startUp();

  ctx.deliver("frontend:log",
              json::array({{{"level", GetParam().level}, {"context", "Store"}, {"message", "bar at 45%"}}}));

  const auto records = logRecords();
  if (!GetParam().expected) {
    EXPECT_TRUE(records.empty());
    return;
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, *GetParam().expected);
  EXPECT_EQ(records[0].message, "[Frontend:Store] bar at 45%");
  EXPECT_TRUE(records[0].attrs.empty());
}

// Debug is logged as Info and warn as Error. Unrecognized spellings such as "warning", "INFO" or
// an empty string log nothing.
INSTANTIATE_TEST_SUITE_P(Cases, FrontendLogLevel,
                         ::testing::Values(
                             // Raised so that the log's minimum level lets it through.
                             LevelCase{"debug", "debug", Level::Info}, LevelCase{"info", "info", Level::Info},
                             LevelCase{"warn", "warn", Level::Error}, LevelCase{"error", "error", Level::Error},
                             LevelCase{"warning", "warning", std::nullopt},
                             LevelCase{"capitals", "INFO", std::nullopt}, LevelCase{"empty", "", std::nullopt}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// The whole argument array the page sends, in shapes the facade must drop.
struct MalformedCase {
  const char* label;
  json args;
};
void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.label; }


class MalformedFrontendLog : public FacadeTest, public ::testing::WithParamInterface<MalformedCase> {};

// Each case logs nothing. The cases cover: no element, a non-array, an element that is not an
// object, a missing field, and a field of the wrong JSON type.
TEST_P(MalformedFrontendLog, IsIgnored) {
  startUp();

  ctx.deliver("frontend:log", GetParam().args);

  EXPECT_TRUE(logRecords().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFrontendLog,
    ::testing::Values(
        MalformedCase{"noArguments", json::array()}, MalformedCase{"notAList", json::object()},
        MalformedCase{"null", json(nullptr)}, MalformedCase{"text", json::array({"info"})},
        MalformedCase{"list", json::array({json::array({"info", "c", "m"})})},
        MalformedCase{"missingMessage", json::array({{{"level", "info"}, {"context", "c"}}})},
        MalformedCase{"numberContext", json::array({{{"level", "info"}, {"context", 7}, {"message", "m"}}})},
        MalformedCase{"nullLevel", json::array({{{"level", nullptr}, {"context", "c"}, {"message", "m"}}})}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// Only element 0 of the argument array is read, so the second entry, at error level, is not
// logged.
TEST_F(FacadeTest, FrontendLogReadsOnlyTheFirstArgument) {
  startUp();

  ctx.deliver("frontend:log", json::array({{{"level", "info"}, {"context", "A"}, {"message", "B"}},
                                           {{"level", "error"}, {"context", "C"}, {"message", "D"}}}));

  EXPECT_EQ(loggedMessages(), std::vector<std::string>{"[Frontend:A] B"});
}

}  // namespace
}  // namespace facade_test
