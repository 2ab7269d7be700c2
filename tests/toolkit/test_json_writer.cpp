// The JSON writer of every report (tools/toolkit/json_writer): the escapes
// of every character JSON reserves, and the floats JSON has no number for.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/case_name.h"
#include "tools/toolkit/json_writer.h"

namespace {

// The text handed to the writer and the JSON expected back, with its surrounding quotes included.
struct QuotedCase {
    const char* name;
    std::string text, quoted;
};
void PrintTo(const QuotedCase& c, std::ostream* os) { *os << c.name; }

const QuotedCase kQuoted[] = {
    {"backslash inside", "a\\b", "\"a\\\\b\""},
    {"quotes", "say \"hi\"", "\"say \\\"hi\\\"\""},
    {"backslash alone", "\\", "\"\\\\\""},
    {"line feed, carriage return and tab", "1\n2\r3\t", "\"1\\n2\\r3\\t\""},
    {"other control bytes", std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
};

class JsonStrings : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(JsonStrings, EscapeEveryCharacterJsonReserves) {
    EXPECT_EQ(toolkit::JsonQuoted(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonStrings, ::testing::ValuesIn(kQuoted), CaseNamed());

struct FloatCase {
    const char* name;
    float v;
    const char* text;
};
void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }

// What has no JSON number comes out as a quoted string, sign kept even for NaN, whose sign
// copysign sets explicitly. Finite values stay bare, and -2.0f is written without a fraction, as
// -2.
const FloatCase kFloats[] = {
    {"nan", NAN, "\"nan\""},
    {"negative nan", std::copysign(NAN, -1.0f), "\"-nan\""},
    {"infinity", INFINITY, "\"inf\""},
    {"negative infinity", -INFINITY, "\"-inf\""},
    {"a fraction", 1.5f, "1.5"},
    {"a negative whole number", -2.0f, "-2"},
};

class JsonFloats : public ::testing::TestWithParam<FloatCase> {};

TEST_P(JsonFloats, WithoutANumberAreStrings) {
    std::string out;
    // The writer is a temporary that appends to `out`, so it is already destroyed when the text is
    // compared.
    toolkit::JsonWriter(out, toolkit::JsonWriter::Layout::Compact).Float(GetParam().v);
    EXPECT_EQ(out, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonFloats, ::testing::ValuesIn(kFloats), CaseNamed());

}  // namespace
