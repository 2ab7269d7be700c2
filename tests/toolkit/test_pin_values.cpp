// Pin values read from text and written back (tools/toolkit/pin_values): a
// choice is named by its value or its label, never by its place in the list.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/case_name.h"
#include "tools/toolkit/pin_table.h"
#include "tools/toolkit/pin_values.h"

namespace {

// A choice pin whose values are not the list's positions.
toolkit::PinInfo ChoicePin() {
    toolkit::PinInfo pin;
    pin.raw.datatype = DT_CHOICE;
    pin.raw.direction = DR_IN;
    pin.has_name = true;
    pin.name = "Mode";
    pin.has_value_text = true;
    pin.value_text = "low=10,high=20";
    pin.list.choices = {toolkit::Choice{0, 10, "low"}, toolkit::Choice{1, 20, "high"}};
    return pin;
}

struct ChoiceCase {
    const char* name;
    const char* text;
    bool taken;
    uint32_t cell;  // when taken
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

const ChoiceCase kChoices[] = {
    {"a value", "20", true, 20},
    {"a label", "high", true, 20},
    {"the other value", "10", true, 10},
    // The places 0 and 1 are no values of this list.
    {"the first place", "0", false, 0},
    {"the second place", "1", false, 0},
};

class ChoiceText : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceText, IsTakenAsItsValueOrLabelNeverAsItsPlace) {
    const ChoiceCase& c = GetParam();
    uint32_t got = 0;
    std::string error;
    EXPECT_EQ(toolkit::ParsePinValue(ChoicePin(), c.text, &got, &error), c.taken) << c.text << ": " << error;
    if (c.taken) {
        EXPECT_EQ(got, c.cell);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChoiceText, ::testing::ValuesIn(kChoices), CaseNamed());

TEST(ChoiceCell, IsLabelledByItsValueNeverByItsPlace) {
    const toolkit::PinInfo pin = ChoicePin();
    EXPECT_NE(toolkit::CellTextWithLabel(pin, 20).find("high"), std::string::npos);
    EXPECT_EQ(toolkit::CellTextWithLabel(pin, 1).find("high"), std::string::npos);
}

}  // namespace
