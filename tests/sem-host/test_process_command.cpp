// sem-host process end to end: a sine through the gain fixture comes out
// scaled, sample-exact against the same float operations done here, in every
// block size; a WAV file in, a WAV file out; a crash keeps the whole blocks
// written before it; and a table of the command's errors, each with its exit
// code and the one line that says what is wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "se_sdk2/se_float_bits.h"
#include "tests/fixtures/gain_module.h"
#include "tests/support/case_name.h"
#include "tests/support/process_audio.h"
#include "tests/support/sem_host_run.h"
#include "tools/toolkit/audio_file.h"

namespace {

using semtool_test::FixtureFile;
using semtool_test::Json;
using semtool_test::ExpectOneMessage;
using semtool_test::Lines;
using semtool_test::ParseJson;
using semtool_test::ReadFile;
using semtool_test::ReadWav;
using semtool_test::RemoveFile;
using semtool_test::SameBits;
using semtool_test::ScratchFile;
using semtool_test::SemHost;
using semtool_test::Sine;
using semtool_test::ToolRun;
using semtool_test::Wav;
using semtool_test::WriteFile;
using semtool_test::WriteWav;

// The gain module's output (tests/fixtures/gain_module.h) with the same float
// operations in the same order: the level starts at the gain, the sign flips
// every kFlipEvery samples.
std::vector<float> Gain(const std::vector<float>& in, float gain) {
    // Builds the expected output for a whole signal in one pass. Block boundaries play no part
    // here, which is why one reference serves every block size the tests try.
    std::vector<float> out(in.size());
    float level = gain, sign = 1.0f;
    for (size_t n = 0; n < in.size(); ++n) {
        // Since 0 % kFlipEvery is 0, the n > 0 test keeps the first samples positive; the first
        // flip comes at sample kFlipEvery itself.
        if (n > 0 && n % GainModule::kFlipEvery == 0) sign = -sign;
        // The level starts at the gain, so the difference is 0 and the level stays where it is.
        // The step remains so that the float operations match the module's one for one.
        level += (gain - level) * GainModule::kSmoothing;
        out[n] = in[n] * level * sign;
    }
    return out;
}

// Peak and RMS as the tool computes them.
float Peak(const std::vector<float>& v) {
    float peak = 0.0f;
    for (const float x : v) peak = std::max(peak, std::fabs(x));
    return peak;
}
// The squares in four sums, the n-th sample's into sum n % 4, added pairwise.
float Rms(const std::vector<float>& v) {
    double squares[4] = {};
    for (size_t k = 0; k < v.size(); ++k) squares[k % 4] += static_cast<double>(v[k]) * v[k];
    const double sum = (squares[0] + squares[1]) + (squares[2] + squares[3]);
    return static_cast<float>(std::sqrt(sum / static_cast<double>(v.size())));
}

class ProcessInBlocksOf : public ::testing::TestWithParam<const char*> {};

TEST_P(ProcessInBlocksOf, ASineThroughTheGainFixtureComesOutScaledSampleExact) {
    const size_t samples = 11025;  // 0.25 s at 44100 Hz
    const std::vector<float> reference = Gain(Sine(samples, 441.0, 44100.0), 0.5f);
    const char* block = GetParam();
    const std::string out = ScratchFile("gain.wav");
    std::vector<std::string> args = {"process", FixtureFile("fx_gain"), "--signal", "sine:441", "--seconds", "0.25",
                                     "--set", "Gain=0.5", "--block", block, "--json", "--out", out};
    const ToolRun run = SemHost(args);
    ASSERT_EQ(run.code, 0) << "block " << block << ": " << run.err;
    const Json j = ParseJson(run.out);
    EXPECT_EQ(j["samples"].Int(), static_cast<long long>(samples));
    EXPECT_EQ(j["block"].Int(), std::stoll(block));
    EXPECT_EQ(j["lateEvents"].Int(), 0);
    const Json& o = j["outputs"][0];
    EXPECT_EQ(o["name"].text, "Out");
    EXPECT_EQ(o["unwritten"].Int(), 0);
    EXPECT_EQ(o["nan"].Int() + o["infinite"].Int() + o["writtenBeyond"].Int(), 0);
    // Peak and RMS are the reference's, to the bit.
    EXPECT_EQ(se::FloatBits(o["peak"].Float()), se::FloatBits(Peak(reference))) << block << ": " << o["peak"].text;
    EXPECT_EQ(se::FloatBits(o["rms"].Float()), se::FloatBits(Rms(reference))) << block << ": " << o["rms"].text;
    const Wav wav = ReadWav(out);
    ASSERT_TRUE(wav.ok) << block;
    EXPECT_TRUE(wav.sizes_agree);
    EXPECT_EQ(wav.channels, 1u);
    EXPECT_EQ(wav.rate, 44100u);
    std::string where;
    EXPECT_TRUE(SameBits(wav.samples, reference, &where)) << "block " << block << ": " << where;
    RemoveFile(out);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProcessInBlocksOf, ::testing::Values("1", "64", "511", "4096"), CaseNamed());

// Two channels in and two out (fx_stereo_pass: Out L = In L, Out R = -In R):
// each file channel reaches its own input, each output its own channel.
TEST(ProcessCommand, EachChannelGoesToItsOwnPinAndComesOutInItsOwnChannel) {
    std::vector<float> stereo;
    for (int n = 0; n < 1000; ++n) stereo.insert(stereo.end(), {0.001f * static_cast<float>(n), 0.25f});
    const std::string in = ScratchFile("stereo_in.wav");
    const std::string out = ScratchFile("stereo_out.wav");
    WriteWav(in, 2, 44100, stereo);
    const ToolRun run = SemHost({"process", FixtureFile("fx_stereo_pass"), "--in", in, "--out", out, "--block", "64"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Wav wav = ReadWav(out);
    ASSERT_TRUE(wav.ok);
    ASSERT_EQ(wav.channels, 2u);
    std::vector<float> expected;
    for (int n = 0; n < 1000; ++n) expected.insert(expected.end(), {0.001f * static_cast<float>(n), -0.25f});
    std::string where;
    EXPECT_TRUE(SameBits(wav.samples, expected, &where)) << where;
    RemoveFile(in);
    RemoveFile(out);
}

// The peak is of the magnitudes: a negative sample can be the peak, in the
// first samples of a block as among the rest (taken four at a time).
TEST(ProcessCommand, ThePeakIsTheLargestMagnitude) {
    const std::string in = ScratchFile("peak_in.wav");
    std::vector<float> samples(64, 0.125f);
    samples[1] = 0.25f;
    samples[9] = -0.75f;
    samples[10] = 0.5f;
    WriteWav(in, 1, 44100, samples);
    const ToolRun run = SemHost({"process", FixtureFile("fx_stereo_pass"), "--in", in, "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Json j = ParseJson(run.out);
    EXPECT_EQ(j["outputs"][0]["peak"].Float(), 0.75f) << j["outputs"][0]["peak"].text;
    RemoveFile(in);
}

// The generated signals are the same samples in every run and every
// version: an impulse is 1 at the first sample; the noise's first samples
// are these (reference files made with --signal noise stay valid).
TEST(ProcessCommand, TheGeneratedSignalsAreTheSameSamplesInEveryVersion) {
    const std::string impulse = ScratchFile("impulse.wav");
    ASSERT_EQ(SemHost({"process", FixtureFile("fx_stereo_pass"), "--signal", "impulse", "--seconds", "0.001", "--out",
                       impulse})
                  .code,
              0);
    const Wav i = ReadWav(impulse);
    ASSERT_TRUE(i.ok);
    ASSERT_GE(i.samples.size(), 4u);
    EXPECT_EQ(i.samples[0], 1.0f);
    EXPECT_EQ(i.samples[1], -1.0f);  // Out R = -In R
    EXPECT_EQ(i.samples[2], 0.0f);
    const std::string noise = ScratchFile("noise.wav");
    ASSERT_EQ(
        SemHost({"process", FixtureFile("fx_stereo_pass"), "--signal", "noise", "--seconds", "0.001", "--out", noise})
            .code,
        0);
    const Wav n = ReadWav(noise);
    ASSERT_TRUE(n.ok);
    ASSERT_GE(n.samples.size(), 8u);
    const uint32_t first[] = {0xBE3BCEE8u, 0x3EC05CAAu, 0xBC88CE20u, 0xBEFCF8B0u};
    for (size_t k = 0; k < sizeof first / sizeof first[0]; ++k)
        EXPECT_EQ(se::FloatBits(n.samples[2 * k]), first[k]) << "sample " << k;
    RemoveFile(impulse);
    RemoveFile(noise);
}

TEST(ProcessCommand, AWavFileInGivesItsFirstChannelToTheInputAndItsRate) {
    const std::vector<float> left = Sine(3000, 1000.0, 48000.0);
    std::vector<float> stereo;
    for (const float v : left) stereo.insert(stereo.end(), {v, -1.0f});
    const std::string in = ScratchFile("in.wav");
    const std::string out = ScratchFile("out.wav");
    WriteWav(in, 2, 48000, stereo);
    const ToolRun run = SemHost({"process", FixtureFile("fx_gain"), "--in", in, "--out", out, "--block", "300", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Json j = ParseJson(run.out);
    EXPECT_EQ(j["rate"].Int(), 48000);
    EXPECT_EQ(j["input"]["channels"].Int(), 2);
    EXPECT_EQ(j["inputs"][0]["source"].text, "channel 1");
    const Wav wav = ReadWav(out);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.rate, 48000u);
    std::string where;
    EXPECT_TRUE(SameBits(wav.samples, Gain(left, 1.0f), &where)) << where;
    RemoveFile(in);
    RemoveFile(out);
}

// Every end the tool sees midway leaves an output file that libsndfile reads
// as the whole blocks given to it before, with a header that says so. The
// fault fixture crashes, hangs, or calls exit in the call that reaches
// sample 3000: blocks 1 to 5 of 512 are in the file. On Linux a hang is also
// ended by a signal, sent once the fixture says it hangs (bash, whose
// job control leaves SIGINT to a job started in the background).
struct EndCase {
    const char* name;
    std::vector<std::string> args;  // after the fixture
    const char* signal;             // sent while it hangs, or null
    int code;
    std::vector<std::string> said;  // in the tool's last line, when it writes one
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const EndCase kEnds[] = {
    {"a crash", {"--set", "Fault=crash"}, nullptr, 4,
     {"crashed in the DSP process entry", "in block 6 (512 samples from sample 2560)"}},
    {"a hang", {"--set", "Fault=hang", "--timeout", "1"}, nullptr, 4,
     {"hangs in the DSP process entry", "in block 6", "no return within 1 s"}},
    {"the module calling exit", {"--set", "Fault=exit"}, nullptr, 4,
     {"ended the process in the DSP process entry", "in block 6", "it called exit(3)"}},
    // The host's delivery loop bounds the events of one clock: no --timeout needed.
    {"a livelock", {"--set", "Fault=livelock", "--timeout", "0"}, nullptr, 4,
     {"sem-host: the module posts events for sample clock 3000 without end: one block delivered 16384 of them",
      "the next, EV_TIMED_MESSAGE (value1 0), was posted still", "in block 6 (512 samples from sample 2560)"}},
#if !defined(_WIN32)
    {"SIGTERM", {"--set", "Fault=hang", "--timeout", "0"}, "TERM", 128 + 15, {}},
    {"SIGINT", {"--set", "Fault=hang", "--timeout", "0"}, "INT", 128 + 2, {}},
    {"SIGHUP", {"--set", "Fault=hang", "--timeout", "0"}, "HUP", 128 + 1, {}},
#endif
};

// The output of the fault fixture ended in block 6 of 512 samples: blocks 1
// to 5 through libsndfile, as a user's program reads them, and a header
// whose sizes are the file's.
void ExpectTheFirstFiveBlocks(const std::string& out) {
    const std::vector<float> reference = Gain(Sine(5 * 512, 440.0, 44100.0), 1.0f);
    std::string where;
    const std::unique_ptr<toolkit::AudioReader> reader = toolkit::AudioReader::Open(out);
    EXPECT_EQ(reader->frames(), 5 * 512);
    std::vector<float> read(reference.size() + 1);
    read.resize(reader->Read(read.data(), read.size()));
    EXPECT_TRUE(SameBits(read, reference, &where)) << where;
    const Wav wav = ReadWav(out);
    ASSERT_TRUE(wav.ok);
    EXPECT_TRUE(wav.sizes_agree);
    EXPECT_TRUE(SameBits(wav.samples, reference, &where)) << where;
}

class ProcessEndedMidway : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProcessEndedMidway, LeavesTheWholeBlocksWrittenBeforeAsLibsndfileReadsThem) {
    const EndCase& c = GetParam();
    const std::string out = ScratchFile("end.wav");
    std::vector<std::string> args = {"process", FixtureFile("fx_gain_fault"), "--block", "512", "--out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run;
    if (c.signal == nullptr) {
        run = SemHost(args);
    } else {
#if !defined(_WIN32)
        const std::string err = ScratchFile("end.err");
        std::vector<std::string> shell = {"-c",
                                          "set -m\n"
                                          "err=$1 sig=$2\n"
                                          "shift 2\n"
                                          "\"$0\" \"$@\" 2>\"$err\" &\n"
                                          "pid=$!\n"
                                          "until grep -q 'hangs at sample' \"$err\" 2>/dev/null; do sleep 0.01; done\n"
                                          "kill -$sig $pid\n"
                                          "wait $pid\n"
                                          "exit $?\n",
                                          SEM_HOST_FILE, err, c.signal};
        shell.insert(shell.end(), args.begin(), args.end());
        run = semtool_test::Run("/bin/bash", shell);
        run.err += ReadFile(err);
        RemoveFile(err);
#endif
    }
    EXPECT_EQ(run.code, c.code) << run.err;
    if (!c.said.empty()) ExpectOneMessage(run, c.said);
    ExpectTheFirstFiveBlocks(out);
    RemoveFile(out);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessEndedMidway, ::testing::ValuesIn(kEnds), CaseNamed());

#if defined(_WIN32)
// Ctrl-C on the console the tool shares with this test, while the module
// hangs: the tool ends as a Ctrl-C ends a program (STATUS_CONTROL_C_EXIT)
// with its output saved. Wine delivers console control events only to the
// programs of a console, which a test that ctest starts has not: skipped
// then; the test sem_host_ctrl_c runs it on a terminal (SE_TEST_CONSOLE set).
TEST(ProcessCommand, CtrlCLeavesTheWholeBlocksWrittenBefore) {
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) == 0) {
        if (std::getenv("SE_TEST_CONSOLE") != nullptr) FAIL() << "no console, though SE_TEST_CONSOLE is set";
        GTEST_SKIP() << "no console";
    }
    const std::string out = ScratchFile("ctrl-c.wav");
    const std::string err = ScratchFile("ctrl-c.err");
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE err_file = CreateFileW(semtool_test::Wide(err).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherited, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(err_file, INVALID_HANDLE_VALUE);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = err_file;
    start.hStdError = err_file;
    std::wstring line = semtool_test::Wide(seprocess::CommandLine(
        {SEM_HOST_FILE, "process", FixtureFile("fx_gain_fault"), "--set", "Fault=hang", "--timeout", "0", "--block", "512", "--out", out}));
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child));
    CloseHandle(err_file);
    while (ReadFile(err).find("hangs at sample") == std::string::npos &&
           WaitForSingleObject(child.hProcess, 10) == WAIT_TIMEOUT) {
    }
    SetConsoleCtrlHandler(nullptr, TRUE);  // not this test's end
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    WaitForSingleObject(child.hProcess, INFINITE);
    SetConsoleCtrlHandler(nullptr, FALSE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << ReadFile(err);
    ExpectTheFirstFiveBlocks(out);
    RemoveFile(out);
    RemoveFile(err);
}
#endif

// Mistakes are clear errors with their exit codes, on the gain fixtures.
const std::string kGain = FixtureFile("fx_gain");
const std::string kFault = FixtureFile("fx_gain_fault");
const std::string kTextFile = ScratchFile("not-audio.wav");  // written by the test
const std::string kMissingWav = ScratchFile("missing.wav");
const std::string kMissingDirOut = ScratchFile("no-such-dir") + "/out.wav";
#if defined(_WIN32)
const std::string kNullDevice = "NUL";
#else
const std::string kNullDevice = "/dev/null";
#endif

struct MistakeCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> said;
};
void PrintTo(const MistakeCase& c, std::ostream* os) { *os << c.name; }

const MistakeCase kMistakes[] = {
    {"no file", {"process"}, 2, {"FILE is missing"}},
    {"a block of 0", {"process", kGain, "--block", "0"}, 2, {"--block takes samples from 1 to 65536, not '0'"}},
    {"a block too large", {"process", kGain, "--block", "65537"}, 2, {"--block takes samples from 1 to 65536"}},
    {"a rate of 0", {"process", kGain, "--rate", "0"}, 2, {"--rate takes Hz from 1 to 768000, not '0'"}},
    {"a rate too high", {"process", kGain, "--rate", "768001"}, 2, {"--rate takes Hz from 1 to 768000"}},
    {"a rate in kHz", {"process", kGain, "--rate", "44.1k"}, 2, {"--rate takes Hz"}},
    {"a signal of no kind", {"process", kGain, "--signal", "square"}, 2, {"--signal takes sine:FREQ, noise, impulse or silence"}},
    {"a sine above half the rate", {"process", kGain, "--signal", "sine:30000"}, 2, {"up to half the rate (22050 Hz"}},
    {"no seconds", {"process", kGain, "--seconds", "0"}, 2, {"--seconds takes a duration above 0"}},
    {"both in and signal", {"process", kGain, "--in", kTextFile, "--signal", "noise"}, 2, {"--in and --signal"}},
    {"an unknown pin", {"process", kGain, "--set", "Nope=1"}, 2, {"unknown pin 'Nope'"}},
    {"an audio pin set", {"process", kGain, "--set", "In=1"}, 2, {"\"In\" (audio input, DSP pin 0) is an audio pin"}},
    {"a value that is not a number", {"process", kGain, "--set", "Gain=loud"}, 2, {"\"Gain\" (input, pin 2): 'loud' is not a number"}},
    {"a choice not in the list", {"process", kFault, "--set", "Fault=sometimes"}, 2, {"is not a choice of the list \"none,crash,hang,exit,livelock\""}},
    {"a module without audio pins", {"process", semtool_test::ModuleFile()}, 2, {"has no audio pins"}},
    {"no such module", {"process", FixtureFile("no-such-module")}, 3, {"no-such-module.sem"}},
    {"an input that is no audio file", {"process", kGain, "--in", kTextFile}, 2, {"--in", "cannot be read as an audio file"}},
    {"an input that is missing", {"process", kGain, "--in", kMissingWav}, 2, {"cannot be read as an audio file"}},
    {"an output in no folder", {"process", kGain, "--out", kMissingDirOut}, 5, {"--out", "cannot be written"}},
    {"a device as input", {"process", kGain, "--in", kNullDevice}, 2, {"--in", "it is not a regular file"}},
    {"the standard input", {"process", kGain, "--in", "-"}, 2, {"--in '-': the standard input is not taken"}},
    {"the standard output", {"process", kGain, "--out", "-"}, 2, {"--out '-': the standard output is not taken"}},
    {"a crash", {"process", kFault, "--set", "Fault=crash", "--block", "1000"},
     4,
     {"crashed in the DSP process entry (offset 0, 1000 samples), in block 4 (1000 samples from sample 3000)"}},
    {"a hang", {"process", kFault, "--set", "Fault=hang", "--timeout", "1"},
     4,
     {"hangs in the DSP process entry", "in block 6", "no return within 1 s"}},
};

class ProcessMistakes : public ::testing::TestWithParam<MistakeCase> {};

TEST_P(ProcessMistakes, AreClearErrorsWithTheirExitCodes) {
    const MistakeCase& c = GetParam();
    WriteFile(kTextFile, "this is no audio file\n");
    const ToolRun run = SemHost(c.args);
    RemoveFile(kTextFile);
    std::string what;
    for (const std::string& arg : c.args) what += " " + arg;
    EXPECT_EQ(run.code, c.code) << what << "\n" << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty()) << what;
    EXPECT_EQ(lines.back().rfind("sem-host: ", 0), 0u) << what << "\n" << run.err;
    for (const std::string& s : c.said)
        EXPECT_NE(lines.back().find(s), std::string::npos) << what << ": '" << s << "' in\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessMistakes, ::testing::ValuesIn(kMistakes), CaseNamed());

}  // namespace

namespace {

// --in and --out naming one file: refused before anything is written,
// naming both, the input left as it was.
struct SameFileCase {
    const char* name;
    void (*link)(const std::string& from, const std::string& to);  // null: the same name twice
};
void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

const SameFileCase kSameFiles[] = {
    {"the same name", nullptr},
    {"a hard link", [](const std::string& from, const std::string& to) { std::filesystem::create_hard_link(from, to); }},
#if !defined(_WIN32)
    {"a symbolic link", [](const std::string& from, const std::string& to) { std::filesystem::create_symlink(from, to); }},
#endif
};

class ProcessInAndOut : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(ProcessInAndOut, OneFileIsRefusedAndTheInputKept) {
    const SameFileCase& c = GetParam();
    const std::string in = ScratchFile("in.wav");
    WriteWav(in, 1, 44100, Sine(3000, 440.0, 44100.0));
    const std::string before = ReadFile(in);
    const std::string out = c.link ? ScratchFile("link.wav") : in;
    if (c.link) c.link(in, out);
    const ToolRun run = SemHost({"process", kGain, "--in", in, "--out", out});
    EXPECT_EQ(run.code, 2) << run.err;
    ExpectOneMessage(run, {"--in '" + in + "' and --out '" + out + "' are the same file"});
    EXPECT_TRUE(ReadFile(in) == before) << "the input changed";
    if (c.link) RemoveFile(out);
    RemoveFile(in);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessInAndOut, ::testing::ValuesIn(kSameFiles), CaseNamed());

TEST(ProcessCommand, MoreOutputsThanAWavFileHasChannelsAreRefusedBeforeTheFileIsMade) {
    const std::string out = ScratchFile("many.wav");
    const ToolRun run = SemHost({"process", FixtureFile("fx_many_outputs"), "--seconds", "0.01", "--out", out});
    EXPECT_EQ(run.code, 2) << run.err;
    ExpectOneMessage(run, {"--out: '" + out + "' would have 1025 channels", "1 to 1024"});
    EXPECT_FALSE(std::filesystem::exists(out));
    RemoveFile(out);
}

#if !defined(_WIN32)
// A FIFO as --in is refused at once, not waited on for a writer.
TEST(ProcessCommand, AFifoAsInputIsRefusedAtOnce) {
    const std::string fifo = ScratchFile("fifo");
    const ToolRun run = semtool_test::InShell("mkfifo \"$1\" && \"$0\" process \"$2\" --in \"$1\"; code=$?; rm -f \"$1\"; exit $code",
                                              {fifo, kGain});
    EXPECT_EQ(run.code, 2) << run.err;
    ExpectOneMessage(run, {"--in: '" + fifo + "' cannot be read as an audio file: it is not a regular file"});
}
#endif

// The null device takes the output as it takes any other (no file is made).
class ProcessOutToTheNullDevice : public ::testing::TestWithParam<const char*> {};

TEST_P(ProcessOutToTheNullDevice, RunsAsToAFile) {
    const ToolRun run = SemHost({"process", kGain, "--seconds", "3", "--out", GetParam(), "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ParseJson(run.out)["out"].text, GetParam());
}

#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Names, ProcessOutToTheNullDevice, ::testing::Values("NUL", "nul", "NuL"), CaseNamed());
#else
INSTANTIATE_TEST_SUITE_P(Names, ProcessOutToTheNullDevice, ::testing::Values("/dev/null"), CaseNamed());
#endif

}  // namespace
