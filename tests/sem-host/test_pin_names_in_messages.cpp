// Messages name a pin as its author wrote it, with what it is and its index
// (host/pin_naming.h): the validator's verdicts on a DSP pin (by its DSP
// index) and on a GUI write (by the description index), and the commands'
// errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/sem_host_run.h"

namespace {

using semtool_test::FixtureFile;
using semtool_test::SemHost;
using semtool_test::ToolRun;

struct NamedCase {
    const char* name;
    std::vector<std::string> args;
    const char* said;  // in stdout or stderr
};
void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

const NamedCase kNamed[] = {
    {"a signals verdict", {"validate", FixtureFile("fx_nan_output"), "--only", "signals.finite-output"},
     "error: \"Out\" (audio output, DSP pin 1): "},
    {"a GUI verdict", {"validate", FixtureFile("fx_gui_writes_nan"), "--only", "gui.written-values"},
     "GH_PIN_WRITE of \"Distance\" (output, pin 3) writes nan"},
    {"a run error", {"run", FixtureFile("fx_gain"), "--set", "Gain=loud"},
     "sem-host: \"Gain\" (input, pin 2): 'loud' is not a number"},
    {"a process error", {"process", FixtureFile("fx_stereo_pass"), "--set", "In R@0=1"},
     "\"In R\" (audio input, DSP pin 1) is an audio pin"},
};

class PinNamedInMessage : public ::testing::TestWithParam<NamedCase> {};

TEST_P(PinNamedInMessage, ByTheNameTheAuthorWrote) {
    const NamedCase& c = GetParam();
    const ToolRun run = SemHost(c.args);
    EXPECT_NE(run.code, 0);
    EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << c.said << " in\n" << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, PinNamedInMessage, ::testing::ValuesIn(kNamed), CaseNamed());

}  // namespace
