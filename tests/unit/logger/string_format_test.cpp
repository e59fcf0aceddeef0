/*
 * Tables pin down the two string encoders behind the log outputs: appendTextString for the
 * console's key=value text and appendJSONString for the file's JSON. Both append to a caller's
 * buffer, and the text and json helpers wrap each in a fresh string so every case compares one
 * whole encoding. Text leaves a value bare unless it could be misread and otherwise quotes it with
 * escapes. JSON always quotes and replaces each byte of invalid UTF-8 with U+FFFD.
 */
#include <string>

#include <gtest/gtest.h>

#include "backend/logger/json_format.hpp"
#include "backend/logger/text_format.hpp"
#include "capture_sink.hpp"

namespace zovra::log {
namespace {

struct StringCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Appends to an empty buffer, so the result is exactly the encoding of input.
std::string text(std::string_view input) {
  std::string out;
  appendTextString(out, input);
  return out;
}

std::string json(std::string_view input) {
  std::string out;
  appendJSONString(out, input);
  return out;
}

// The key=value line writes a text bare unless it could be misread; then it
// is quoted with backslash escapes.
const StringCase textCases[] = {
    {"plain", "abc", "abc"},
    {"pathWithoutSpaces", "/tmp/zovra-installer-1/x.dmg", "/tmp/zovra-installer-1/x.dmg"},
    {"backslashAloneStaysBare", R"(back\slash)", R"(back\slash)"},
    {"empty", "", R"("")"},
    {"space", "a b", R"("a b")"},
    {"equals", "k=v", R"("k=v")"},
    {"doubleQuote", R"(say "hi")", R"("say \"hi\"")"},
    {"backslashInQuotedText", R"(a b\c)", R"("a b\\c")"},
    {"lineFeedAndTab", "line\nnext\tcol", R"("line\nnext\tcol")"},
    {"otherCEscapes", "\a\b\f\r\v", R"("\a\b\f\r\v")"},
    {"controlByte", std::string("x\x01y"), R"("x\x01y")"},
    {"delete", "x\x7f", R"("x\x7f")"},
    {"nonAsciiPrintableStaysBare", "h\u00e9llo\u65e5\U0001F600", "h\u00e9llo\u65e5\U0001F600"},
    {"nonAsciiKeptInsideQuotes", "caf\u00e9 au lait", "\"caf\u00e9 au lait\""},
    {"noBreakSpace", "a\u00a0b", R"("a\u00a0b")"},
    {"ideographicSpace", "a\u3000b", R"("a\u3000b")"},
    {"lineSeparator", "a\u2028b", R"("a\u2028b")"},
    {"zeroWidthSpace", "a\u200bb", R"("a\u200bb")"},
    {"c1Control", "a\u0085b", R"("a\u0085b")"},
    {"tagCharacterAboveBmp", "a\U000E0001", R"("a\U000e0001")"},
    {"invalidByte", "x\xffy", R"("x\xffy")"},
    {"truncatedSequence", "x\xc3", R"("x\xc3")"},
    {"encodedSurrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
};

class TextQuoting : public ::testing::TestWithParam<StringCase> {};

TEST_P(TextQuoting, QuotesOnlyWhatCouldBeMisread) { EXPECT_EQ(text(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, TextQuoting, ::testing::ValuesIn(textCases), testing::CaseName());

const StringCase jsonCases[] = {
    {"plain", "abc", R"("abc")"},
    {"empty", "", R"("")"},
    {"quoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
    {"namedControls", "\n\r\t", R"("\n\r\t")"},
    {"otherControlsLowerHex", std::string("\x01\x1f\x1b\b\f", 5), R"("\u0001\u001f\u001b\u0008\u000c")"},
    {"nulByte", std::string("a\0b", 3), R"("a\u0000b")"},
    {"htmlCharactersLeftAlone", "<a href=\"x\">&amp;</a>", R"("<a href=\"x\">&amp;</a>")"},
    {"lineAndParagraphSeparators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
    {"nonAsciiRaw", "caf\u00e9 \u65e5\U0001F600", "\"caf\u00e9 \u65e5\U0001F600\""},
    {"deleteRaw", "x\x7f", "\"x\x7f\""},
    {"invalidByte", "x\xffy", R"("x\ufffdy")"},
    {"eachInvalidByteReplaced", "\xe2\x82", R"("\ufffd\ufffd")"},
    {"overlongSlash", "\xc0\xaf", R"("\ufffd\ufffd")"},
    {"encodedSurrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
    {"beyondUnicode", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
    {"replacementCharacterItselfRaw", "\ufffd", "\"\ufffd\""},
};

class JSONEscaping : public ::testing::TestWithParam<StringCase> {};

// Each case compares the whole output, surrounding quotes included.
TEST_P(JSONEscaping, WritesAValidJSONString) { EXPECT_EQ(json(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, JSONEscaping, ::testing::ValuesIn(jsonCases), testing::CaseName());

}  // namespace
}  // namespace zovra::log
