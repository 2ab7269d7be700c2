// sem-host process --reference and --check: the output compared with a
// reference file (the same, different, within and beyond a tolerance, files
// that do not fit), and the faults --check makes exit code 1, each with its
// count; without the options the same runs exit 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/process_audio.h"
#include "tests/support/sem_host_run.h"

namespace {

using semtool_test::FixtureFile;
using semtool_test::Lines;
using semtool_test::ParseJson;
using semtool_test::RemoveFile;
using semtool_test::ScratchFile;
using semtool_test::SemHost;
using semtool_test::ToolRun;

// 0.1 s of sine:440 at 44,100 Hz, 4410 samples, through `module` (the gain
// module, with the gain 0.5, or one of its faulty twins; or fx_stereo_pass).
std::vector<std::string> GainRun(const std::string& module, std::vector<std::string> more) {
    std::vector<std::string> args = {"process", FixtureFile(module), "--signal", "sine:440", "--seconds", "0.1"};
    // Setting a pin that a module does not have is itself an error with exit code 2, which would
    // hide what the case is about.
    if (module != "fx_stereo_pass") args.insert(args.end(), {"--set", "Gain=0.5"});
    // The case's options go last so that they can replace those above: "another length" adds
    // --seconds 0.2 after --seconds 0.1 and expects 8820 samples, not 4410.
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The reference for the cases: fx_gain's output of GainRun, mono.
class ProcessReference : public ::testing::Test {
protected:
    // Runs before each test, so every one compares with a freshly made file. If the ASSERT fails,
    // GoogleTest skips the test's body but still calls TearDown.
    void SetUp() override {
        const ToolRun made = SemHost(GainRun("fx_gain", {"--out", reference_}));
        ASSERT_EQ(made.code, 0) << made.err;
    }
    void TearDown() override { RemoveFile(reference_); }
    const std::string reference_ = ScratchFile("reference.wav");
};

struct ReferenceCase {
    const char* name;
    const char* module;
    std::vector<std::string> args;  // besides --reference
    // 0 when the outputs agree, 1 when they were compared and differ, 2 when the comparison cannot
    // be made or an option is refused.
    int code;
    std::vector<std::string> said;  // in the one line on stderr (none for 0)
};
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

// Samples count from 0, channels from 1. After the step the gain nears 0.6 instead of 0.5, and the
// outputs never lie further apart than 0.04999906, so a tolerance of 0.05 accepts the run. The
// level is smoothed, so the difference grows from small values: with tolerance 0 it shows at
// sample 100, with 0.001 only at sample 105. The length case sets 0.2 x 44100 = 8820 samples
// against the reference's 4410.
const ReferenceCase kReferenceCases[] = {
    {"the same output", "fx_gain", {}, 0, {}},
    {"the same within a tolerance", "fx_gain", {"--tolerance", "0.5"}, 0, {}},
    {"a step from sample 100", "fx_gain", {"--set", "Gain@100=0.6"}, 1,
     {"the output differs from --reference '",
      "(tolerance 0): first at sample 100, channel 1 (\"Out\" (audio output, DSP pin 1)), ",
      "; the largest difference 0.04999906 at sample 877, channel 1 (\"Out\" (audio output, DSP pin 1))"}},
    {"the step within the tolerance", "fx_gain", {"--set", "Gain@100=0.6", "--tolerance", "0.05"}, 0, {}},
    {"the step beyond a smaller tolerance", "fx_gain", {"--set", "Gain@100=0.6", "--tolerance", "0.001"}, 1,
     {"(tolerance 0.001): first at sample 105"}},
    {"another length", "fx_gain", {"--seconds", "0.2"}, 2,
     {"has 4410 frames, the output 8820 samples (the input's length)"}},
    {"other channels", "fx_stereo_pass", {}, 2,
     {"has 1 channel, the module 2 audio outputs (\"Out L\" (audio output, DSP pin 2), \"Out R\" (audio output, "
      "DSP pin 3)): the reference has one channel per audio output"}},
    {"a negative tolerance", "fx_gain", {"--tolerance", "-1"}, 2, {"--tolerance takes an absolute difference from 0"}},
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside that of ProcessReference.
class ProcessReferenceCases : public ProcessReference, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(ProcessReferenceCases, ExitWithTheirCodeAndNameTheDifference) {
    const ReferenceCase& c = GetParam();
    std::vector<std::string> more = c.args;
    more.insert(more.end(), {"--reference", reference_});
    const ToolRun run = SemHost(GainRun(c.module, more));
    EXPECT_EQ(run.code, c.code) << run.err;
    // A run that agrees must leave stderr empty; `said` is not looked at.
    if (c.code == 0) {
        EXPECT_EQ(run.err, "");
        return;
    }
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    for (const std::string& s : c.said) EXPECT_NE(lines[0].find(s), std::string::npos) << "'" << s << "' in\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessReferenceCases, ::testing::ValuesIn(kReferenceCases), CaseNamed());

TEST_F(ProcessReference, TheJsonNamesTheFirstDifferenceAndTheSummaryIsWrittenBeforeTheExit) {
    // The step makes the run fail with code 1, and the JSON must still be complete on stdout for
    // the checks below.
    const ToolRun run = SemHost(GainRun("fx_gain", {"--set", "Gain@100=0.6", "--reference", reference_, "--json"}));
    EXPECT_EQ(run.code, 1) << run.err;
    const auto j = ParseJson(run.out);
    EXPECT_EQ(j["reference"]["file"].text, reference_);
    EXPECT_EQ(j["reference"]["firstSample"].Int(), 100);
    EXPECT_EQ(j["reference"]["firstChannel"].Int(), 1);
    // Every sample from the step to the end differs: 4410 - 100 = 4310.
    EXPECT_EQ(j["reference"]["differing"].Int(), 4310);
    // A difference from the reference is reported under "reference" alone; "check" stays null
    // because --check was not given.
    EXPECT_EQ(j["check"].kind, semtool_test::Json::Null);
}

// The order of the runs matters: the last one shows that the refused run before it left the
// reference as SetUp made it.
TEST_F(ProcessReference, WithoutAReferenceTheToleranceIsRefusedAndTheReferenceIsNotTheOutput) {
    const ToolRun alone = SemHost(GainRun("fx_gain", {"--tolerance", "0.1"}));
    EXPECT_EQ(alone.code, 2);
    EXPECT_NE(alone.err.find("--tolerance is the tolerance of --reference"), std::string::npos) << alone.err;
    const ToolRun same = SemHost(GainRun("fx_gain", {"--reference", reference_, "--out", reference_}));
    EXPECT_EQ(same.code, 2);
    EXPECT_NE(same.err.find("are the same file: writing the output would destroy the reference"), std::string::npos)
        << same.err;
    EXPECT_EQ(SemHost(GainRun("fx_gain", {"--reference", reference_})).code, 0) << "the reference is kept";
}

struct CheckCase {
    const char* name;
    const char* module;
    // The code expected with --check; without it every module must give 0.
    int code;
    const char* said;  // in the line on stderr
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// The counts follow from the 4410 samples of GainRun: half unwritten is 2205, and 4409 is all but
// one. The 9 blocks are what 4410 samples make at 512 a block, eight full ones and one of 314.
// Another duration in GainRun changes these texts.
const CheckCase kCheckCases[] = {
    {"a sound module", "fx_gain", 0, ""},
    {"half of each output left unwritten", "fx_half_written", 1,
     "--check: 2205 output samples left unwritten, 0 blocks with an input changed by the module, 0 output samples "
     "not finite (0 NaN, 0 infinite)"},
    {"an input written into", "fx_writes_input", 1, "--check: 0 output samples left unwritten, 9 blocks with an input"},
    {"NaN output", "fx_nan_output", 1, "2204 output samples not finite (2204 NaN, 0 infinite)"},
    {"infinite output", "fx_inf_output", 1, "4409 output samples not finite (0 NaN, 4409 infinite)"},
};

class ProcessCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ProcessCheck, MakesTheCountedFaultsExitCode1AndNothingWithoutIt) {
    const CheckCase& c = GetParam();
    const ToolRun checked = SemHost(GainRun(c.module, {"--check"}));
    EXPECT_EQ(checked.code, c.code) << checked.err;
    // For the sound module `said` is empty, and an empty string is found in any text, so the exit
    // code alone decides there.
    EXPECT_NE(checked.err.find(c.said), std::string::npos) << checked.err;
    if (c.code != 0) {
        EXPECT_EQ(Lines(checked.err).size(), 1u) << checked.err;
    }
    // The same run without --check: the faults are still in the output but must not change the
    // exit code.
    const ToolRun unchecked = SemHost(GainRun(c.module, {}));
    EXPECT_EQ(unchecked.code, 0) << unchecked.err;
}

INSTANTIATE_TEST_SUITE_P(Modules, ProcessCheck, ::testing::ValuesIn(kCheckCases), CaseNamed());

}  // namespace
