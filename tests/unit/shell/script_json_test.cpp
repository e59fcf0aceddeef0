// The text the bridge splices into page scripts: number kinds kept apart and
// every string escaped so that it can neither end the script nor a line of it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/core/script_json.hpp"

namespace {

struct StringCase {
  const char* what;
  std::string input;
  std::string expected;
};

TEST(ScriptJson, EscapesStrings) {
  const StringCase cases[] = {
      {"plain text", "Ready to install", R"("Ready to install")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"line breaks and tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {"other control characters", std::string("\x01\x1f\x7f\b\f", 5), R"("\u0001\u001f\u007f\b\f")"},
      {"NUL inside", std::string("a\0b", 3), R"("a\u0000b")"},
      {"closing script tag", "</script><script>alert(1)</script>",
       R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
      {"html comment opener", "<!--", R"("\u003c!--")"},
      {"ampersand", "a&b", R"("a\u0026b")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"other non-ASCII kept as UTF-8", "Größe 🚀", "\"Größe 🚀\""},
      {"invalid lead byte", "a\xff" "b", R"("a\ufffdb")"},
      {"truncated sequence", "a\xe2\x80", R"("a\ufffd\ufffd")"},
      {"overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"empty", "", R"("")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::scriptString(c.input), c.expected) << c.what;
  }
}

TEST(ScriptJson, EscapedStringsReadBackAsTheOriginalText) {
  // Parsing the output with nlohmann::json must give back the exact input bytes, which shows every
  // escape is valid JSON.
  for (const std::string text : {"</script>\u2028\"\\\n", "Größe 🚀 & <b>", ""}) {
    EXPECT_EQ(nlohmann::json::parse(shell::scriptString(text)).get<std::string>(), text);
  }
}

TEST(ScriptJson, KeepsIntegersAndFloatsApart) {
  struct Case {
    shell::Value value;
    std::string expected;
  };
  // Integers print with no decimal point. Doubles always keep one ("90.0", "0.0"), so the reader
  // can tell the two kinds apart. Doubles use the shortest form that reads back, so 0.1 stays
  // "0.1", and large ones take an exponent ("1e+21"). NaN and infinity have no JSON literal and
  // become null.
  const Case cases[] = {
      {std::int64_t{0}, "0"},
      {std::int64_t{90}, "90"},
      {std::int64_t{-7}, "-7"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {90.0, "90.0"},
      {0.0, "0.0"},
      {-0.5, "-0.5"},
      {0.1, "0.1"},
      {12.345678, "12.345678"},
      {1e21, "1e+21"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    shell::appendScriptValue(out, c.value);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(ScriptJson, WritesPayloadsAsObjects) {
  const shell::Payload progress{{"name", std::string("Pimbrasco")},
                                {"progress", 45.5},
                                {"size", 100.0},
                                {"status", std::string("0:07 remaining")},
                                {"step", std::int64_t{3}}};
  // Fields are written as compact name:value pairs with no spaces. The double 100.0 keeps its
  // point and the int64 3 does not.
  EXPECT_EQ(shell::scriptPayload(progress),
            R"({"name":"Pimbrasco","progress":45.5,"size":100.0,"status":"0:07 remaining","step":3})");
  // An empty payload writes "{}". Keys are escaped by the same rules as string values.
  EXPECT_EQ(shell::scriptPayload({}), "{}");
  EXPECT_EQ(shell::scriptPayload({{"<key>", std::string("v")}}), R"({"\u003ckey\u003e":"v"})");
}

TEST(ScriptJson, WritesJsonResultsWithTheSameRules) {
  const auto value = nlohmann::json::parse(R"({"b":[true,false,null],"f":2.0,"i":2,"s":"</script>","u":18446744073709551615})");
  // The same number rule holds for parsed JSON: 2.0 stays a float and 2 an integer. The largest
  // unsigned 64-bit value is written exactly.
  EXPECT_EQ(shell::scriptJson(value), R"({"b":[true,false,null],"f":2.0,"i":2,"s":"\u003c/script\u003e","u":18446744073709551615})");
}

TEST(ScriptJson, PayloadForListenersKeepsKinds) {
  // Converting for listeners keeps int64 as a JSON integer and double as a JSON float.
  const auto json = shell::payloadToJson({{"i", std::int64_t{90}}, {"f", 90.0}, {"s", std::string("x")}});
  EXPECT_TRUE(json["i"].is_number_integer());
  EXPECT_TRUE(json["f"].is_number_float());
  EXPECT_EQ(json["s"], "x");
}

}  // namespace
