// How every message names a pin (host/pin_naming.h): the name the author
// wrote first, then what the pin is and its index of the kind given.
#include <gtest/gtest.h>

#include <string>

#include "host/pin_naming.h"
#include "se_sdk2/se_abi.h"
#include "tests/support/case_name.h"

namespace {

using standin::PinIndex;

struct NamingCase {
    const char* name;  // of the case
    // Null and "" both count as no name; the expected text then opens with the index, as in "pin 4
    // (output, no name)", instead of a quoted name.
    const char* pin_name;
    int32_t direction, datatype;
    PinIndex kind;
    int32_t index;
    const char* named;
};
void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }

// Must stay longer than kPinNameShown, or ALongNameIsCut would have nothing to cut.
const std::string kLong(70, 'n');

// Only the DT_FSAMPLE rows expect the word "audio". A control byte is expected as a visible
// escape, so the tab (9) becomes the four characters \x09, and a direction that is neither DR_IN
// nor DR_OUT is given by its number, here 7.
const NamingCase kNamings[] = {
    {"an audio output by its DSP index", "Out L", DR_OUT, DT_FSAMPLE, PinIndex::Dsp, 2,
     "\"Out L\" (audio output, DSP pin 2)"},
    {"an input by its description index", "Gain", DR_IN, DT_REAL, PinIndex::Description, 2,
     "\"Gain\" (input, pin 2)"},
    {"a pin without a name", nullptr, DR_OUT, DT_CHOICE, PinIndex::Description, 4, "pin 4 (output, no name)"},
    {"an empty name", "", DR_IN, DT_FSAMPLE, PinIndex::Dsp, 0, "DSP pin 0 (audio input, no name)"},
    {"control bytes", "a\tb\x7F", DR_IN, DT_REAL, PinIndex::Description, 1, "\"a\\x09b\\x7F\" (input, pin 1)"},
    {"a direction of no name", "X", 7, DT_REAL, PinIndex::Description, 3, "\"X\" (pin of direction 7, pin 3)"},
};

class PinNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(PinNaming, NamesTheNameWhatThePinIsAndItsIndex) {
    const NamingCase& c = GetParam();
    EXPECT_EQ(standin::PinNamed(c.pin_name, c.direction, c.datatype, c.kind, c.index), c.named);
}

INSTANTIATE_TEST_SUITE_P(Cases, PinNaming, ::testing::ValuesIn(kNamings), CaseNamed());

TEST(PinNaming, ALongNameIsCut) {
    // The expected text is built from kPinNameShown, so the test follows a change of that limit;
    // the dots come on top of the characters kept, inside the quotes.
    EXPECT_EQ(standin::PinNamed(kLong.c_str(), DR_IN, DT_REAL, PinIndex::Description, 9),
              "\"" + std::string(standin::kPinNameShown, 'n') + "...\" (input, pin 9)");
}

}  // namespace
