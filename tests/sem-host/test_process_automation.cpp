// sem-host process with values at a time (--set PIN@TIME=VALUE, --automation
// FILE): a step of the gain fixture's Gain heard exactly at its sample, in
// every way of giving it and every block size; the later of two values for
// one pin at one time wins; and a table of the forms refused, each naming
// the value and where it was given.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/gain_module.h"
#include "tests/support/case_name.h"
#include "tests/support/process_audio.h"
#include "tests/support/sem_host_run.h"

namespace {

using semtool_test::FixtureFile;
using semtool_test::Json;
using semtool_test::Lines;
using semtool_test::ParseJson;
using semtool_test::ReadWav;
using semtool_test::RemoveFile;
using semtool_test::SameBits;
using semtool_test::ScratchFile;
using semtool_test::SemHost;
using semtool_test::ToolRun;
using semtool_test::Wav;
using semtool_test::WriteFile;
using semtool_test::WriteWav;

// These numbers are tied to the texts in kSteps: sample 700 at 48,000 Hz is 700 / 48000 =
// 0.0145833333 s, so a change of rate or step needs new times there too. The 1300 samples from the
// step to the end are where the smoothed rise of the level is compared.
constexpr uint32_t kRate = 48000;
constexpr size_t kSamples = 2000;
constexpr size_t kStep = 700;  // the sample of the gain's step from 0 to 1

// The gain fixture's output for `in` with the gain `first` from the open and
// each (sample, gain) of `steps` from its sample on, with the fixture's float
// operations in its order (tests/fixtures/gain_module.h).
std::vector<float> GainWithSteps(const std::vector<float>& in, float first,
                                 const std::vector<std::pair<size_t, float>>& steps) {
    std::vector<float> out(in.size());
    // The level starts at the gain of the open, so that gain is heard without a ramp, while any
    // later change is approached by smoothing.
    float gain = first, level = first, sign = 1.0f;
    size_t next = 0;
    for (size_t n = 0; n < in.size(); ++n) {
        // `steps` must be in ascending order of sample: an entry whose sample has already passed
        // never matches and holds back all those after it. Of two entries for one sample the
        // second wins. The gain changes before the level is smoothed, so a step already acts in
        // its own sample: from 0 to 1 with an input of 1, that sample is kSmoothing.
        for (; next < steps.size() && steps[next].first == n; ++next) gain = steps[next].second;
        if (n > 0 && n % GainModule::kFlipEvery == 0) sign = -sign;
        level += (gain - level) * GainModule::kSmoothing;
        out[n] = in[n] * level * sign;
    }
    return out;
}

// The input: 1 at every sample, so the output is the level.
const std::vector<float> kOnes(kSamples, 1.0f);

// Each case has to describe the same effect, the gain going from 0 to 1 at sample 700, because the
// test compares every one of them with a single expected output.
struct StepCase {
    const char* name;
    std::vector<std::string> args;  // after the module and the input
    const char* automation;         // the automation file's text, or null for none
    const char* block;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; without it a failing case is printed as raw bytes.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

// The time in seconds is slightly short of the step: 0.0145833333 x 48000 = 699.9999984, which
// must be rounded to 700, as cutting it off would give 699. The block sizes move the step around
// within its block: at 64 it is at offset 60 of the eleventh block, at 512 at offset 188 of the
// second, at 700 it opens the second, and at 4096 all 2000 samples are one block.
const StepCase kSteps[] = {
    {"samples", {"--set", "Gain@700=1"}, nullptr, "64"},
    {"seconds", {"--set", "Gain@0.0145833333s=1"}, nullptr, "64"},
    {"by index", {"--set", "2@700=1"}, nullptr, "64"},
    {"in blocks of 1", {"--set", "Gain@700=1"}, nullptr, "1"},
    {"at a block's first sample", {"--set", "Gain@700=1"}, nullptr, "700"},
    {"inside one block", {"--set", "Gain@700=1"}, nullptr, "4096"},
    {"from a file", {}, "time,pin,value\n700,Gain,1\n", "64"},
    {"from a file with CRLF and a byte order mark", {}, "\xEF\xBB\xBFtime,pin,value\r\n\r\n0.0145833333s,\"Gain\",1\r\n",
     "512"},
    {"the later of two in the file", {}, "time,pin,value\n700,Gain,3\n700,Gain,1\n", "64"},
    {"the command line after the file", {"--set", "Gain@700=1"}, "time,pin,value\n700,Gain,0.25\n", "64"},
};

class ProcessStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(ProcessStep, IsHeardExactlyAtItsSample) {
    const StepCase& c = GetParam();
    const std::string in = ScratchFile("ones.wav");
    const std::string out = ScratchFile("step.wav");
    const std::string automation = ScratchFile("automation.csv");
    WriteWav(in, 1, kRate, kOnes);
    // Gain=0 without a time holds from the open, so the output is silent until the timed value
    // arrives.
    std::vector<std::string> args = {"process", FixtureFile("fx_gain"), "--in",   in,      "--out",
                                     out,       "--set",                "Gain=0", "--block", c.block, "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.automation) {
        WriteFile(automation, c.automation);
        // The file's option comes after the case's --set, yet the case with 0.25 in the file and 1
        // on the command line expects 1: the command line wins whatever the order of the options.
        args.insert(args.end(), {"--automation", automation});
    }
    const ToolRun run = SemHost(args);
    ASSERT_EQ(run.code, 0) << run.err;
    // One value is expected even where a case gives two for sample 700: the value that is
    // overridden is not counted.
    EXPECT_EQ(ParseJson(run.out)["timedValues"].Int(), 1) << run.out;
    EXPECT_EQ(ParseJson(run.out)["lateEvents"].Int(), 0) << run.out;
    const Wav wav = ReadWav(out);
    ASSERT_TRUE(wav.ok);
    ASSERT_EQ(wav.samples.size(), kSamples);
    // These two samples fix the place of the step without the help of GainWithSteps: one sample
    // early would break the first check, one sample late the second.
    EXPECT_EQ(wav.samples[kStep - 1], 0.0f) << "silent up to the step";
    EXPECT_EQ(wav.samples[kStep], GainModule::kSmoothing) << "the step's first sample";
    std::string where;
    EXPECT_TRUE(SameBits(wav.samples, GainWithSteps(kOnes, 0.0f, {{kStep, 1.0f}}), &where)) << where;
    RemoveFile(in);
    RemoveFile(out);
    RemoveFile(automation);
}

INSTANTIATE_TEST_SUITE_P(Ways, ProcessStep, ::testing::ValuesIn(kSteps), CaseNamed());

// The rows are given in descending order of time, so the tool has to sort them itself; the
// expected steps are listed in ascending order, as GainWithSteps needs them.
TEST(ProcessAutomation, ValuesForSeveralTimesAreEachHeardAtTheirsWhateverTheirOrderInTheFile) {
    const std::string automation = ScratchFile("automation.csv");
    const std::string out = ScratchFile("steps.wav");
    WriteFile(automation, "time,pin,value\n1500,Gain,-2\n10,Gain,0.5\n0,Gain,1\n");
    // Gain=0 at the open and Gain=1 at sample 0 are different things: the level starts at 0 and
    // takes its first smoothing step towards 1 in sample 0, so the impulse comes out as kSmoothing
    // and not as 1.
    const ToolRun run = SemHost({"process", FixtureFile("fx_gain"), "--signal", "impulse", "--seconds", "0.05",
                                 "--rate", "48000", "--set", "Gain=0", "--automation", automation, "--out", out});
    ASSERT_EQ(run.code, 0) << run.err;
    // The range runs from the smallest sample to the largest, though the file names 1500 first.
    EXPECT_NE(run.out.find("\nvalues   3 at their samples, from sample 0 to 1500\n"), std::string::npos) << run.out;
    // 0.05 s at 48,000 Hz is 2400 samples.
    std::vector<float> impulse(2400, 0.0f);
    impulse[0] = 1.0f;
    const Wav wav = ReadWav(out);
    std::string where;
    EXPECT_TRUE(SameBits(wav.samples, GainWithSteps(impulse, 0.0f, {{0, 1.0f}, {10, 0.5f}, {1500, -2.0f}}), &where))
        << where;
    RemoveFile(automation);
    RemoveFile(out);
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;  // after the module; --seconds 1 at 48,000 Hz
    const char* automation;         // the automation file's text, or null for none
    std::vector<std::string> said;  // in the message
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const RefusedCase kRefused[] = {
    {"no time", {"--set", "Gain@=1"}, nullptr, {"--set 'Gain@=1': a value at a time is PIN@TIME=VALUE"}},
    {"no pin", {"--set", "@1s=1"}, nullptr, {"--set '@1s=1': a value at a time is PIN@TIME=VALUE"}},
    {"no value", {"--set", "Gain@1s"}, nullptr, {"--set 'Gain@1s': a value at a time is PIN@TIME=VALUE"}},
    {"seconds without their unit", {"--set", "Gain@0.5=1"}, nullptr,
     {"--set 'Gain@0.5=1': the time '0.5' is not samples (24000) or seconds with 's' (0.5s)"}},
    {"milliseconds", {"--set", "Gain@500ms=1"}, nullptr, {"the time '500ms' is not samples"}},
    {"a negative time", {"--set", "Gain@-1s=1"}, nullptr, {"the time '-1s' is not samples"}},
    {"at the end", {"--set", "Gain@1s=1"}, nullptr,
     {"--set 'Gain@1s=1': the time '1s' is sample 48000, at or after the input's end (48000 samples, the last is "
      "47999)"}},
    {"after the end", {"--set", "Gain@96000=1"}, nullptr, {"is sample 96000, at or after the input's end"}},
    {"an unknown pin", {"--set", "Loud@0=1"}, nullptr, {"--set 'Loud@0=1': unknown pin 'Loud'"}},
    {"an audio pin", {"--set", "In@0=1"}, nullptr, {"--set 'In@0=1': ", "is an audio pin"}},
    {"a value that is not a number", {"--set", "Gain@10=loud"}, nullptr,
     {"--set 'Gain@10=loud': ", "'loud' is not a number"}},
    {"a file without its header", {}, "0,Gain,1\n", {"line 1: the header is 'time,pin,value', not '0,Gain,1'"}},
    {"an empty file", {}, "", {"cannot be read, or is empty"}},
    {"a file of the header's line only, blank", {}, "\n\n", {"has no header line 'time,pin,value'"}},
    {"a row of two fields", {}, "time,pin,value\n0,Gain,1\n\n5,Gain\n",
     {"line 4: a row is TIME,PIN,VALUE (three fields), not '5,Gain'"}},
    {"a row's time", {}, "time,pin,value\n0.5x,Gain,1\n", {"line 2: the time '0.5x' is not samples"}},
    {"a row's value", {}, "time,pin,value\n0,Gain,1\n9,Gain,loud\n", {"line 3: ", "'loud' is not a number"}},
    {"a row's pin", {}, "time,pin,value\n9,Loud,1\n", {"line 2: unknown pin 'Loud'"}},
    {"a row after the end", {}, "time,pin,value\n2s,Gain,1\n", {"line 2: the time '2s' is sample 96000"}},
    {"an unterminated quote", {}, "time,pin,value\n0,\"Gain,1\n", {"line 2: "}},
};

class ProcessTimedValueRefused : public ::testing::TestWithParam<RefusedCase> {};

// Every case must end with exit code 2 and exactly one line on stderr, which holds all the texts
// of `said`.
TEST_P(ProcessTimedValueRefused, NamesTheValueAndWhereItWasGiven) {
    const RefusedCase& c = GetParam();
    const std::string automation = ScratchFile("automation.csv");
    std::vector<std::string> args = {"process", FixtureFile("fx_gain"), "--rate", "48000", "--seconds", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The test is for a null pointer, not for an empty text: the case with "" still writes a file,
    // an empty one, and passes it.
    if (c.automation) {
        WriteFile(automation, c.automation);
        args.insert(args.end(), {"--automation", automation});
    }
    const ToolRun run = SemHost(args);
    // Removed before the checks, because a failing ASSERT leaves the test at once.
    RemoveFile(automation);
    EXPECT_EQ(run.code, 2) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // rfind with position 0 can match only at the start of the line, so this checks the prefix.
    EXPECT_EQ(lines[0].rfind("sem-host: process: ", 0), 0u) << run.err;
    if (c.automation) {
        // An error in a file has to name the file as well, on top of the line number that the
        // cases expect in `said`.
        EXPECT_NE(lines[0].find("--automation '" + automation + "'"), std::string::npos) << run.err;
    }
    for (const std::string& s : c.said) EXPECT_NE(lines[0].find(s), std::string::npos) << "'" << s << "' in\n" << run.err;
}

// GoogleTest needs the names made here to be unique within the suite, so a new case must not
// repeat one.
INSTANTIATE_TEST_SUITE_P(Cases, ProcessTimedValueRefused, ::testing::ValuesIn(kRefused), CaseNamed());

}  // namespace
