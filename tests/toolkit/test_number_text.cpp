// The one grammar of the options' numbers (tools/toolkit/number_text.h):
// each kind's accepted texts with their values and its refused texts, and
// the usage error that names the option, the bounds and the text.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "tools/toolkit/failure.h"
#include "tools/toolkit/number_text.h"

namespace {

using toolkit::Failure;
using toolkit::LowBound;

enum class Kind { Whole, Real, Time };  // a time at 48,000 Hz, its value the sample

// One text and what its reader must make of it. Rows that are refused carry a value of 0, which
// the test does not look at.
struct TextCase {
    const char* name;  // the case's name in the test list
    Kind kind;
    const char* text;
    bool accepted;
    double value;  // when accepted (every whole number here is exact as a double)
};

// A printable name for each case: the test list shows it.
std::string CaseName(const testing::TestParamInfo<TextCase>& info) {
    // The kind goes in front because names such as Zero, Empty and Minus recur under several
    // kinds, and googletest requires parameter names to be unique within a suite. Only letters,
    // digits and underscores are allowed in them, which is why the text itself cannot serve as the
    // name.
    const char* kind = info.param.kind == Kind::Whole ? "Whole_" : info.param.kind == Kind::Real ? "Real_" : "Time_";
    return kind + std::string(info.param.name);
}

// The case as the test list shows it: the text quoted.
void PrintTo(const TextCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class NumberText : public testing::TestWithParam<TextCase> {};

// The kind picks the reader. Acceptance is asserted first, so a wrong answer ends the case before
// the value is compared.
TEST_P(NumberText, ReadsTheGrammarAndNothingElse) {
    const TextCase& c = GetParam();
    if (c.kind == Kind::Whole) {
        // No case expects 12345, so a reader that accepts a text without storing its value fails
        // the comparison below.
        uint64_t v = 12345;
        ASSERT_EQ(toolkit::ReadWholeNumber(c.text, &v), c.accepted) << "'" << c.text << "'";
        if (c.accepted) {
            // The comparison is made in double, where 18446744073709551615 becomes 2^64 on both
            // sides.
            EXPECT_EQ(static_cast<double>(v), c.value);
        }
    } else if (c.kind == Kind::Time) {
        uint64_t v = 12345;
        // The rate matters only to texts that end in s: 0.5s is 0.5 * 48000 = sample 24000, while
        // a bare 24000 is already the sample.
        ASSERT_EQ(toolkit::ReadSampleTime(c.text, 48000, &v), c.accepted) << "'" << c.text << "'";
        if (c.accepted) {
            EXPECT_EQ(static_cast<double>(v), c.value);
        }
    } else {
        double v = 12345;
        ASSERT_EQ(toolkit::ReadRealNumber(c.text, &v), c.accepted) << "'" << c.text << "'";
        if (c.accepted) {
            // Compared exactly, with no tolerance: 1e-3 must be read as the very double the
            // compiler makes of that literal.
            EXPECT_EQ(v, c.value);
        }
    }
}

// The rows sit on the edges of the grammar. Whole numbers end at 2^64 - 1, and one more is
// refused. Seconds round to the nearest sample: 0.00001s is 0.48 of a sample and gives 0,
// 0.000011s is 0.528 and gives 1. A time without a unit must be a whole sample, so 0.5 is refused
// though 0.5s is taken. 9223372036854775809 is 2^63 + 1, which would fit a uint64_t but is refused
// as a time; 1e300s is still a finite double once multiplied by the rate, yet far beyond that
// limit.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberText,
    testing::Values(
        TextCase{"Zero", Kind::Whole, "0", true, 0}, TextCase{"Digits", Kind::Whole, "512", true, 512},
        TextCase{"LeadingZeros", Kind::Whole, "007", true, 7},
        TextCase{"Largest", Kind::Whole, "18446744073709551615", true, 18446744073709551615.0},
        TextCase{"BeyondTheLargest", Kind::Whole, "18446744073709551616", false, 0},
        TextCase{"Empty", Kind::Whole, "", false, 0},
        TextCase{"SpaceBefore", Kind::Whole, " 1", false, 0},
        TextCase{"SpaceAfter", Kind::Whole, "1 ", false, 0},
        TextCase{"SpaceInside", Kind::Whole, "1 0", false, 0},
        TextCase{"Minus", Kind::Whole, "-1", false, 0},
        TextCase{"SpaceMinus", Kind::Whole, " -5", false, 0},
        TextCase{"Plus", Kind::Whole, "+1", false, 0},
        TextCase{"Hex", Kind::Whole, "0x10", false, 0},
        TextCase{"Fraction", Kind::Whole, "1.0", false, 0},
        TextCase{"Exponent", Kind::Whole, "1e3", false, 0},
        TextCase{"Grouped", Kind::Whole, "1,000", false, 0},
        TextCase{"Suffix", Kind::Whole, "44k", false, 0},

        TextCase{"Zero", Kind::Real, "0", true, 0}, TextCase{"Digits", Kind::Real, "60", true, 60},
        TextCase{"Fraction", Kind::Real, "0.25", true, 0.25},
        TextCase{"FractionAlone", Kind::Real, ".5", true, 0.5},
        TextCase{"PointLast", Kind::Real, "5.", true, 5},
        TextCase{"NegativeExponent", Kind::Real, "1e-3", true, 1e-3},
        TextCase{"SignedExponent", Kind::Real, "2.5E+2", true, 250},
        TextCase{"PointAlone", Kind::Real, ".", false, 0},
        TextCase{"ExponentAlone", Kind::Real, "e3", false, 0},
        TextCase{"ExponentWithoutDigits", Kind::Real, "1e", false, 0},
        TextCase{"ExponentSignWithoutDigits", Kind::Real, "1e+", false, 0},
        TextCase{"TwoPoints", Kind::Real, "1.2.3", false, 0},
        TextCase{"BeyondADouble", Kind::Real, "1e999", false, 0},
        TextCase{"Empty", Kind::Real, "", false, 0},
        TextCase{"SpaceBefore", Kind::Real, " 1", false, 0},
        TextCase{"SpaceAfter", Kind::Real, "1 ", false, 0},
        TextCase{"SpaceInside", Kind::Real, "1 .5", false, 0},
        TextCase{"Minus", Kind::Real, "-1", false, 0},
        TextCase{"Plus", Kind::Real, "+1", false, 0},
        TextCase{"Hex", Kind::Real, "0x10", false, 0},
        TextCase{"HexFloat", Kind::Real, "0x1p-7", false, 0},
        TextCase{"Infinity", Kind::Real, "inf", false, 0},
        TextCase{"NotANumber", Kind::Real, "nan", false, 0},
        TextCase{"Comma", Kind::Real, "0,5", false, 0},

        TextCase{"Samples", Kind::Time, "24000", true, 24000}, TextCase{"SampleZero", Kind::Time, "0", true, 0},
        TextCase{"Seconds", Kind::Time, "0.5s", true, 24000}, TextCase{"WholeSeconds", Kind::Time, "2s", true, 96000},
        TextCase{"SecondsExponent", Kind::Time, "1e-3s", true, 48},
        TextCase{"SecondsToTheNearestSample", Kind::Time, "0.00001s", true, 0},
        TextCase{"SecondsToTheNearestSampleAbove", Kind::Time, "0.000011s", true, 1},
        TextCase{"ZeroSeconds", Kind::Time, "0s", true, 0},
        TextCase{"SecondsWithoutUnit", Kind::Time, "0.5", false, 0},
        TextCase{"Milliseconds", Kind::Time, "500ms", false, 0},
        TextCase{"SpaceBeforeUnit", Kind::Time, "0.5 s", false, 0},
        TextCase{"UnitAlone", Kind::Time, "s", false, 0},
        TextCase{"NegativeSeconds", Kind::Time, "-1s", false, 0},
        TextCase{"NegativeSamples", Kind::Time, "-1", false, 0},
        TextCase{"BeyondTwoToThe63", Kind::Time, "9223372036854775809", false, 0},
        TextCase{"SecondsBeyondTwoToThe63", Kind::Time, "1e300s", false, 0}),
    CaseName);

// The message of the usage error that `read` throws, or "" when it throws none.
template <class Read>
std::string Refusal(Read read) {
    // Only a Failure is turned into text. Any other exception leaves this function and fails the
    // test that called it.
    try {
        read();
    } catch (const Failure& f) {
        // Checked here so that each refusal below also proves its exit code. EXPECT rather than
        // ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(f.code, toolkit::kExitUsage);
        return f.message;
    }
    return "";
}

TEST(NumberOption, TakesItsBoundsAndNamesTheOptionAndTheTextOutsideThem) {
    // Gives back a call still to be made, so that the option is read inside the try block of
    // Refusal and not while its argument is being built.
    const auto block = [](const char* text) {
        return [text] { toolkit::WholeNumberOption("process: --block", text, 1, 65536, "takes samples from 1 to 65536"); };
    };
    // Both bounds belong to the range: 1 and 65536 pass, their neighbours 0 and 65537 do not.
    EXPECT_EQ(Refusal(block("1")), "");
    EXPECT_EQ(Refusal(block("65536")), "");
    EXPECT_EQ(Refusal(block("0")), "process: --block takes samples from 1 to 65536, not '0'");
    EXPECT_EQ(Refusal(block("65537")), "process: --block takes samples from 1 to 65536, not '65537'");
    // 5 lies within the bounds, but the leading space breaks the grammar. The message is the same
    // as for a number out of range, with the space kept inside the quotes.
    EXPECT_EQ(Refusal(block(" 5")), "process: --block takes samples from 1 to 65536, not ' 5'");
    EXPECT_EQ(toolkit::WholeNumberOption("--n", "42", 0, 100, "takes a count"), 42u);
}

TEST(NumberOption, ARealLowBoundIsTakenOrRefusedAsSaid) {
    // The range runs from 0 to 10; `low` says whether 0 itself belongs to it.
    const auto seconds = [](const char* text, LowBound low) {
        return [text, low] { toolkit::RealNumberOption("--s", text, 0, low, 10, "takes seconds"); };
    };
    EXPECT_EQ(Refusal(seconds("0", LowBound::Taken)), "");
    EXPECT_EQ(Refusal(seconds("0", LowBound::Refused)), "--s takes seconds, not '0'");
    // The bound is held against the value and not the spelling: 0.0e5 is zero and refused, while
    // 1e-9 just above it passes.
    EXPECT_EQ(Refusal(seconds("0.0e5", LowBound::Refused)), "--s takes seconds, not '0.0e5'");
    EXPECT_EQ(Refusal(seconds("1e-9", LowBound::Refused)), "");
    // LowBound::Refused shuts out the low end only, so the upper bound 10 is still taken.
    EXPECT_EQ(Refusal(seconds("10", LowBound::Refused)), "");
    EXPECT_EQ(Refusal(seconds("10.001", LowBound::Taken)), "--s takes seconds, not '10.001'");
    EXPECT_EQ(toolkit::RealNumberOption("--s", "2.5", 0, LowBound::Refused, 10, "takes seconds"), 2.5);
}

TEST(NumberOption, ALongTextIsCutInTheMessage) {
    // A thousand sevens are far more than a uint64_t holds, so the text is refused whatever the
    // upper bound.
    const std::string text(1000, '7');
    const std::string message =
        Refusal([&text] { toolkit::WholeNumberOption("--rounds", text, 1, 100, "takes rounds from 1 to 100"); });
    // rfind from position 0 can match only at the start, so 0 means the message begins this way.
    // How many sevens are kept is left open; the next check wants the full length stated.
    EXPECT_EQ(message.rfind("--rounds takes rounds from 1 to 100, not '777", 0), 0u) << message;
    EXPECT_NE(message.find("(1000 bytes)"), std::string::npos) << message;
}

}  // namespace
