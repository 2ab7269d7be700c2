// The example gain module (examples/gain/) through the built sem-host, as the
// guide runs it: `process` with a sine through both curves comes out
// sample-exact against the module's arithmetic done here (the same float
// operations in the same order) in blocks of 1, 64 and 4096 samples, every
// sample written; `info` shows its four pins and the Curve choices.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "examples/gain/dsp_half.h"
#include "examples/gain/pins.h"
#include "tests/support/process_audio.h"
#include "tests/support/sem_host_run.h"

namespace {

using semtool_test::Json;
using semtool_test::ModuleFile;
using semtool_test::ParseJson;
using semtool_test::ReadWav;
using semtool_test::RemoveFile;
using semtool_test::SameBits;
using semtool_test::ScratchFile;
using semtool_test::SemHost;
using semtool_test::Sine;
using semtool_test::ToolRun;
using semtool_test::Wav;

// The example's output (examples/gain/dsp_half.cpp) with the same float
// operations in the same order: the target from the gain and the curve, the
// coefficient from the rate, the level from 0 towards the target.
std::vector<float> ExampleGain(const std::vector<float>& in, float gain, bool squared, float rate) {
    const float target = squared ? gain * gain : gain;
    const float samples = GainDsp::kSmoothingSeconds * rate;
    const float coefficient = samples > 1.0f ? 1.0f / samples : 1.0f;
    std::vector<float> out(in.size());
    float level = 0.0f;
    for (size_t n = 0; n < in.size(); ++n) {
        level += (target - level) * coefficient;
        out[n] = in[n] * level;
    }
    return out;
}

struct CurveCase {
    const char* label;  // of the Curve pin's list
    bool squared;
};
void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.label; }

class ExampleGainProcess : public ::testing::TestWithParam<std::tuple<CurveCase, const char*>> {};

TEST_P(ExampleGainProcess, IsSampleExactInEachBlockSize) {
    // 0.1 s at 44100 Hz: 4410 samples, the fade-in (5 ms) and after it.
    const size_t samples = 4410;
    const std::vector<float> input = Sine(samples, 441.0, 44100.0);
    const auto& [curve, block] = GetParam();
    const std::vector<float> reference = ExampleGain(input, 0.5f, curve.squared, 44100.0f);
    const std::string out = ScratchFile("example_gain.wav");
    const ToolRun run = SemHost({"process", ModuleFile(), "--signal", "sine:441", "--seconds", "0.1", "--set",
                                 "Gain=0.5", "--set", std::string("Curve=") + curve.label, "--block", block,
                                 "--out", out, "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Json j = ParseJson(run.out);
    EXPECT_EQ(j["samples"].Int(), static_cast<long long>(samples));
    EXPECT_EQ(j["lateEvents"].Int(), 0);
    ASSERT_EQ(j["outputs"].items.size(), 1u);
    const Json& o = j["outputs"][0];
    EXPECT_EQ(o["name"].text, "Out");
    EXPECT_EQ(o["unwritten"].Int() + o["nan"].Int() + o["infinite"].Int() + o["writtenBeyond"].Int(), 0);
    EXPECT_EQ(j["inputs"][0]["changedBlocks"].Int(), 0);
    const Wav wav = ReadWav(out);
    ASSERT_TRUE(wav.ok);
    EXPECT_TRUE(wav.sizes_agree);
    EXPECT_EQ(wav.channels, 1u);
    std::string where;
    EXPECT_TRUE(SameBits(wav.samples, reference, &where)) << where;
    RemoveFile(out);
}

const CurveCase kCurves[] = {{"Linear", false}, {"Squared", true}};

INSTANTIATE_TEST_SUITE_P(CurvesAndBlocks, ExampleGainProcess,
                         ::testing::Combine(::testing::ValuesIn(kCurves), ::testing::Values("1", "64", "4096")),
                         [](const ::testing::TestParamInfo<std::tuple<CurveCase, const char*>>& info) {
                             return std::string(std::get<0>(info.param).label) + "Block" + std::get<1>(info.param);
                         });

TEST(ExampleGain, InfoShowsItsAudioPinsAndTheCurveChoices) {
    const ToolRun run = SemHost({"info", ModuleFile()});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("identifier         Example_Gain\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("pins               " + std::to_string(example_gain::kPinCount) + "\n"), std::string::npos)
        << run.out;
    for (const char* line : {"0      in   DT_FSAMPLE", "1      out  DT_FSAMPLE", "2      in   DT_REAL",
                             "3      in   DT_CHOICE", "choice 0: value 0, label \"Linear\"",
                             "choice 1: value 1, label \"Squared\""})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

}  // namespace
