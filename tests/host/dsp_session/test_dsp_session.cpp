// The DSP session of the host stand-in (host/dsp_session.h): which pins are
// audio, a signal through the gain fixture sample-exact whatever the block
// size, events delivered on the sample clock by splitting blocks, the
// order of events at equal stamps (the host's, then the module's) and on a
// clock that wraps, the marker that tells unwritten samples and samples
// written past the block, a changed input, counts of special samples, a new
// rate and block size between opens, and no allocation per block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/dsp_session.h"
#include "host/host.h"
#include "se_sdk2/SEModule_base.h"
#include "se_sdk2/SEPin.h"
#include "se_sdk2/se_float_bits.h"
#include "support/probe/probe.h"
#include "tests/fixtures/gain_module.h"
#include "tests/support/case_name.h"
#include "tests/support/module_library.h"

namespace {

using standin::DspPin;
using standin::DspSession;

// Starts from a zeroed record, so every field not passed in stays zero or null.
SEPinProperties Description(int32_t direction, int32_t datatype, uint32_t flags = 0, void* variable = nullptr) {
    SEPinProperties p{};
    p.direction = direction;
    p.datatype = datatype;
    p.flags = flags;
    p.variable = variable;
    return p;
}

// ---------------------------------------------------------------------------
// Pins from descriptions, as the framework's Open binds them

int32_t g_variable = 0;
const SEPinProperties kAudioIn = Description(DR_IN, DT_FSAMPLE);
const SEPinProperties kAudioOut = Description(DR_OUT, DT_FSAMPLE);
const SEPinProperties kGui = Description(DR_IN, DT_REAL, IO_UI_COMMUNICATION);
const SEPinProperties kGuiDsp = Description(DR_IN, DT_REAL, IO_UI_COMMUNICATION | IO_UI_WITH_DSP_PIN, &g_variable);
const SEPinProperties kRepeatOut = Description(DR_OUT, DT_FSAMPLE, IO_REPEAT_LAST);

struct MapCase {
    const char* name;
    std::vector<SEPinProperties> descriptions;
    int32_t pin_count;
    // Per DSP pin: the description, the data type, the direction, repeated.
    std::vector<std::vector<int32_t>> expected;
};
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

const MapCase kMaps[] = {
    {"a GUI pin gets no DSP pin", {kGui, kAudioIn, kAudioOut}, 2, {{1, DT_FSAMPLE, DR_IN, 0}, {2, DT_FSAMPLE, DR_OUT, 0}}},
    {"IO_UI_WITH_DSP_PIN gets one", {kGuiDsp, kAudioOut}, 2, {{0, DT_REAL, DR_IN, 0}, {1, DT_FSAMPLE, DR_OUT, 0}}},
    {"fewer host pins than descriptions", {kAudioIn, kAudioOut}, 1, {{0, DT_FSAMPLE, DR_IN, 0}}},
    {"more host pins: unbound", {kAudioIn}, 2, {{0, DT_FSAMPLE, DR_IN, 0}, {-1, 1, DR_IN, 0}}},
    {"IO_REPEAT_LAST fills the rest",
     {kAudioIn, kRepeatOut},
     4,
     {{0, DT_FSAMPLE, DR_IN, 0}, {1, DT_FSAMPLE, DR_OUT, 0}, {1, DT_FSAMPLE, DR_OUT, 1}, {1, DT_FSAMPLE, DR_OUT, 1}}},
    {"IO_REPEAT_LAST on a GUI-only pin repeats nothing",
     {kAudioIn, Description(DR_OUT, DT_FSAMPLE, IO_REPEAT_LAST | IO_UI_COMMUNICATION)},
     2,
     {{0, DT_FSAMPLE, DR_IN, 0}, {-1, 1, DR_IN, 0}}},
    {"no pins", {kAudioIn}, 0, {}},
};

class DspSessionPins : public ::testing::TestWithParam<MapCase> {};

TEST_P(DspSessionPins, DescriptionsMapToDspPinsAsTheFrameworkBindsThem) {
    const MapCase& c = GetParam();
    const std::vector<DspPin> pins = standin::MapDspPins(c.descriptions, c.pin_count);
    ASSERT_EQ(pins.size(), c.expected.size());
    for (size_t k = 0; k < pins.size(); ++k) {
        EXPECT_EQ(pins[k].index, static_cast<int32_t>(k));
        EXPECT_EQ(pins[k].description, c.expected[k][0]) << "pin " << k;
        EXPECT_EQ(pins[k].datatype, c.expected[k][1]) << "pin " << k;
        EXPECT_EQ(pins[k].direction, c.expected[k][2]) << "pin " << k;
        EXPECT_EQ(pins[k].repeated, c.expected[k][3] != 0) << "pin " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DspSessionPins, ::testing::ValuesIn(kMaps), CaseNamed());

// The variable comes with the description, never with a repeated pin.
TEST(DspSessionPin, TheVariableComesWithTheDescription) {
    EXPECT_EQ(standin::MapDspPins({kGuiDsp}, 1)[0].variable, &g_variable);
}

// ---------------------------------------------------------------------------
// A module file in a host, with a session over its DSP half

struct Loaded {
    std::unique_ptr<standin::ModuleLibrary> library;
    std::unique_ptr<standin::Host> host;
    standin::DspHalf* dsp = nullptr;
    std::unique_ptr<DspSession> session;
};

std::unique_ptr<Loaded> LoadSession(const std::string& file, const standin::ModuleApi* api = nullptr) {
    auto loaded = std::make_unique<Loaded>();
    standin::ModuleApi use;
    if (api != nullptr) {
        use = *api;
    } else {
        loaded->library = LoadModuleLibrary(file);
        if (!loaded->library) return nullptr;
        use = loaded->library->api();
    }
    loaded->host = std::make_unique<standin::Host>(use);
    loaded->host->set_recording(false);
    loaded->dsp = loaded->host->MakeDsp();
    EXPECT_NE(loaded->dsp, nullptr);
    if (loaded->dsp == nullptr) return nullptr;
    const std::vector<SEPinProperties> descriptions = standin::ReadDescriptions(*loaded->dsp);
    int32_t count = 0;
    for (const SEPinProperties& p : descriptions) count += SEGetsDspPin(p.flags);
    loaded->dsp->pin_count = count;
    loaded->session = std::make_unique<DspSession>(*loaded->dsp, descriptions);
    return loaded;
}

std::vector<float> Sine(size_t samples, float frequency, float rate) {
    // Each phase is computed from n in double precision instead of being accumulated, so late
    // samples carry no added rounding error. At 441 Hz and a rate of 44100 one period is 100
    // samples.
    std::vector<float> out(samples);
    for (size_t n = 0; n < samples; ++n)
        out[n] = 0.8f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * frequency * static_cast<double>(n) / rate));
    return out;
}

// The gain module's output for `in`, with the same float operations in the
// same order: the level starts at `gain`, a new gain arrives at `change_at`,
// the sign flips every kFlipEvery samples.
std::vector<float> GainReference(const std::vector<float>& in, float gain, size_t change_at, float new_gain) {
    std::vector<float> out(in.size());
    // Level and target start equal, so the smoothing step adds zero and the level stays exactly at
    // `gain` until the change.
    float level = gain, target = gain, sign = 1.0f;
    for (size_t n = 0; n < in.size(); ++n) {
        // Sample 0 is excluded although 0 is a multiple of kFlipEvery; the first flip comes one
        // full interval in.
        if (n > 0 && n % GainModule::kFlipEvery == 0) sign = -sign;
        // The target moves before the level is updated, so the sample at `change_at` already takes
        // the first step: from 0.5 towards 0.25 the level becomes 0.5 - 0.25 * kSmoothing.
        // Swapping the two lines would delay the change by one sample.
        if (n == change_at) target = new_gain;
        level += (target - level) * GainModule::kSmoothing;
        out[n] = in[n] * level * sign;
    }
    return out;
}

// Runs `in` through the gain fixture in blocks of `block` (the last one
// shorter), with the gain at 0.5 and a change to 0.25 at sample 2500; every
// block's report must be clean.
std::vector<float> RunGain(const std::vector<float>& in, int32_t block, uint64_t* process_calls = nullptr) {
    // If loading fails the result is empty, and the caller's comparison then fails on the sizes.
    std::unique_ptr<Loaded> loaded = LoadSession(FixtureFile("fx_gain"));
    if (!loaded) return {};
    DspSession& s = *loaded->session;
    EXPECT_EQ(s.audio_inputs(), std::vector<int32_t>{GainModule::kIn});
    EXPECT_EQ(s.audio_outputs(), std::vector<int32_t>{GainModule::kOut});
    // Written before Open so that the level starts at 0.5, as in GainReference, with no ramp from
    // another value.
    EXPECT_TRUE(s.WriteVariable(GainModule::kGain, se::FloatBits(0.5f)));
    s.Open(44100.0f, block);
    // The stamp counts from the start of the session, not of a block. With blocks of 511 it falls
    // in the block that begins at 2044, at offset 456.
    EXPECT_TRUE(s.QueuePinValue(GainModule::kGain, se::FloatBits(0.25f), 2500, 1));
    std::vector<float> out;
    for (size_t at = 0; at < in.size(); at += static_cast<size_t>(block)) {
        // For 10007 samples in blocks of 64, 156 full blocks reach 9984 and the last one has 23
        // samples.
        const int32_t n = static_cast<int32_t>(std::min(in.size() - at, static_cast<size_t>(block)));
        s.SetInput(0, in.data() + at);
        EXPECT_TRUE(s.Process(n));
        const DspSession::PinReport r = s.Report(GainModule::kOut);
        EXPECT_EQ(r.samples, n);
        EXPECT_EQ(r.written, n) << "block at " << at;
        // None of these counts can be negative, so a zero sum means that each one is zero.
        EXPECT_EQ(r.unwritten + r.beyond + r.nan + r.infinite, 0) << "block at " << at;
        EXPECT_FALSE(s.Report(GainModule::kIn).changed);
        const float* buffer = s.Buffer(GainModule::kOut);
        // Copied out before the next Process call fills the buffer with another block.
        out.insert(out.end(), buffer, buffer + n);
    }
    // Every flip and the gain change reached the module before its sample had been processed.
    EXPECT_EQ(s.late_events(), 0u);
    if (process_calls) *process_calls = s.process_calls();
    s.Close();
    return out;
}

// Compares bit patterns, not values: 0.0 and -0.0 count as different, and a NaN equals a NaN with
// the same bits. `where` is set only when the result is false.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b, std::string* where) {
    if (a.size() != b.size()) {
        *where = "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
        return false;
    }
    for (size_t n = 0; n < a.size(); ++n) {
        if (se::FloatBits(a[n]) != se::FloatBits(b[n])) {
            *where = "sample " + std::to_string(n) + ": " + std::to_string(a[n]) + " and " + std::to_string(b[n]);
            return false;
        }
    }
    return true;
}

TEST(DspSession, ASineThroughTheGainFixtureIsScaledSampleExactInEveryBlockSize) {
    // None of the block sizes above 1 divides 10007, so those runs end in a shorter block.
    const std::vector<float> in = Sine(10007, 441.0f, 44100.0f);
    const std::vector<float> reference = GainReference(in, 0.5f, 2500, 0.25f);
    // A block of 1 can never be split, while the first block of 4096 holds four flips and the gain
    // change.
    for (const int32_t block : {1, 64, 511, 4096}) {
        uint64_t calls = 0;
        const std::vector<float> out = RunGain(in, block, &calls);
        std::string where;
        EXPECT_TRUE(SameBits(out, reference, &where)) << "block " << block << ": " << where;
        // Blocks are split at the ten flips and the gain change.
        const uint64_t blocks = (in.size() + static_cast<size_t>(block) - 1) / static_cast<size_t>(block);
        // `blocks` is rounded up: 157 for 64 and 3 for 4096. An event inside a block adds a
        // process call. With one-sample blocks every event falls on a block's first sample, so
        // nothing is split and the counts are equal.
        if (block > 1) EXPECT_GT(calls, blocks) << "block " << block;
        else EXPECT_EQ(calls, blocks);
    }
}

TEST(DspSession, EventsAreDeliveredWithTheClockAtTheirStampAndPartsCoverTheBlock) {
    std::unique_ptr<Loaded> loaded = LoadSession(FixtureFile("fx_gain"));
    ASSERT_TRUE(loaded);
    standin::Host& host = *loaded->host;
    standin::DspHalf& dsp = *loaded->dsp;
    struct Seen {
        standin::Entry entry;
        int32_t a, b;  // events: stamp, clock; process: offset, count
        uint32_t clock;
    };
    std::vector<Seen> seen;
    host.set_recording(true);
    host.on_log = [&](const standin::Call& c) {
        if (c.returned || c.direction != standin::Direction::HostToModule) return;
        if (c.entry == standin::Entry::Event)
            seen.push_back(Seen{c.entry, c.index, static_cast<int32_t>(dsp.sample_clock), dsp.sample_clock});
        if (c.entry == standin::Entry::Process) seen.push_back(Seen{c.entry, c.index, c.value, dsp.sample_clock});
    };
    DspSession& s = *loaded->session;
    s.Open(48000.0f, 4096);
    s.QueueStatus(GainModule::kGain, 1, 1500);
    const std::vector<float> in(2500, 0.5f);
    s.SetInput(0, in.data());
    ASSERT_TRUE(s.Process(2500));
    // Parts: 0..999, the flip at 1000 (which posts the next for 2000),
    // 1000..1499, the status at 1500, 1500..1999, the flip at 2000, 2000..2499.
    using E = standin::Entry;
    const std::vector<std::vector<int64_t>> expected = {
        {0, 0, 1000, 0},    {1, 1000, 1000, 1000}, {0, 1000, 500, 1000}, {1, 1500, 1500, 1500},
        {0, 1500, 500, 1500}, {1, 2000, 2000, 2000}, {0, 2000, 500, 2000},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k].entry, expected[k][0] ? E::Event : E::Process) << k;
        EXPECT_EQ(seen[k].a, expected[k][1]) << k;
        EXPECT_EQ(seen[k].b, expected[k][2]) << k;
        EXPECT_EQ(seen[k].clock, static_cast<uint32_t>(expected[k][3])) << k;
    }
    // The base clock of every audio buffer is the block's first sample.
    EXPECT_EQ(dsp.base_clocks[GainModule::kIn], 0u);
    EXPECT_EQ(dsp.base_clocks[GainModule::kOut], 0u);
    EXPECT_EQ(s.clock(), 2500u);
    ASSERT_TRUE(s.Process(100));
    EXPECT_EQ(dsp.base_clocks[GainModule::kOut], 2500u);
    EXPECT_EQ(s.Report(GainModule::kOut).written, 100);
    // No block beyond the announced size, none empty.
    EXPECT_FALSE(s.Process(4097));
    EXPECT_FALSE(s.Process(0));
    host.on_log = nullptr;
}

TEST(DspSession, ANewRateAndBlockSizeBetweenOpensRebindTheBuffers) {
    std::unique_ptr<Loaded> loaded = LoadSession(FixtureFile("fx_gain"));
    ASSERT_TRUE(loaded);
    DspSession& s = *loaded->session;
    const std::vector<float> in(8192, 0.25f);
    // Set once, before the first Open: the input pointer is kept across both opens, so the array
    // must hold the larger block of 8192.
    s.SetInput(0, in.data());
    s.Open(44100.0f, 256);
    ASSERT_TRUE(s.Process(256));
    EXPECT_EQ(s.Report(GainModule::kOut).written, 256);
    s.Open(96000.0f, 8192);
    EXPECT_EQ(s.block_size(), 8192);
    EXPECT_EQ(s.sample_rate(), 96000.0f);
    EXPECT_EQ(loaded->dsp->buffers.block(), 8192);
    ASSERT_TRUE(s.Process(8192));
    const DspSession::PinReport r = s.Report(GainModule::kOut);
    EXPECT_EQ(r.written, 8192);
    EXPECT_EQ(r.nan + r.infinite, 0);
    // The second Open does not restart the clock; it runs on from 256 to 8448.
    EXPECT_EQ(s.clock(), 256u + 8192u);
    EXPECT_TRUE(loaded->host->breaches().empty());
    s.Close();
    EXPECT_FALSE(s.opened());
    // A closed session refuses even a block of valid size.
    EXPECT_FALSE(s.Process(1));
}

TEST(DspSession, AModuleWithoutAudioPinsHasNone) {
    std::unique_ptr<Loaded> loaded = LoadSession(SE_MODULE_FILE);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->session->audio_inputs().empty());
    EXPECT_TRUE(loaded->session->audio_outputs().empty());
}

TEST(DspSession, ABlockAfterTheFirstAllocatesNothing) {
    std::unique_ptr<Loaded> loaded = LoadSession(FixtureFile("fx_gain"));
    ASSERT_TRUE(loaded);
    DspSession& s = *loaded->session;
    const std::vector<float> in = Sine(64 * 200, 1000.0f, 44100.0f);
    s.Open(44100.0f, 64);
    // Sample 3000 lies at offset 56 of the block starting at 2944, so the measured part includes
    // split blocks and event delivery as well as plain ones.
    s.QueueStatus(GainModule::kGain, 1, 3000);
    s.SetInput(0, in.data());
    // The first block stays outside the measurement; only the blocks after it must not allocate.
    ASSERT_TRUE(s.Process(64));
    int64_t written = 0;
    const seprobe::Counts c = seprobe::Measure([&] {
        for (size_t at = 64; at < in.size(); at += 64) {
            s.SetInput(0, in.data() + at);
            s.Process(64);
            // Summed here and checked afterwards, so that no test macro runs inside the measured
            // code. The 199 blocks give 12736 samples.
            written += s.Report(GainModule::kOut).written;
        }
    });
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(written, static_cast<int64_t>(in.size()) - 64);
}

// ---------------------------------------------------------------------------
// A module linked in: the session's view of what a module does wrong

enum class Fault {
    None,
    HalfWritten,
    ScribblesInput,
    SpecialValues,
    PostsIntoItsOwnCall,
    WritesOnePast,
    WritesWholeBuffer,
    PostsTwoForTen
};
// Global because the module is made through plain function pointers that take no test argument.
// Process reads it on every call, so a test sets it before running and puts it back to None.
Fault g_fault = Fault::None;

class TestHalf : public SEModule_base {
public:
    using SEModule_base::SEModule_base;
    bool DescribePin(int32_t index, SEPinProperties* p) override {
        if (index > 1) return false;
        p->direction = index == 0 ? DR_IN : DR_OUT;
        p->datatype = DT_FSAMPLE;
        p->name = index == 0 ? "In" : "Out";
        return true;
    }
    void Open() override {
        SelectProcessFunction(ProcessMember<TestHalf, &TestHalf::Process>());
        SEModule_base::Open();
    }
    intptr_t Process(int32_t offset, int32_t count) noexcept {
        float* in = *static_cast<float* const*>(PinAt(0)->ValuePtr()) + offset;
        float* out = *static_cast<float* const*>(PinAt(1)->ValuePtr()) + offset;
        switch (g_fault) {
            case Fault::HalfWritten: count /= 2; break;
            case Fault::ScribblesInput: in[0] = 99.0f; break;
            case Fault::PostsIntoItsOwnCall:
                if (SampleClock() == 0) PostEvent(5, EV_TIMED_MESSAGE, 0, 0, 0);
                break;
            case Fault::PostsTwoForTen:
                if (SampleClock() == 0) {
                    PostEvent(10, EV_TIMED_MESSAGE, 1, 0, 0);
                    PostEvent(10, EV_TIMED_MESSAGE, 2, 0, 0);
                }
                break;
            case Fault::WritesOnePast: ++count; break;
            case Fault::WritesWholeBuffer: count = CurrentBlockSize() - offset; break;
            default: break;
        }
        for (int32_t k = 0; k < count; ++k) out[k] = in[k];
        if (g_fault == Fault::SpecialValues && count >= 4) {
            out[0] = std::nanf("");
            out[1] = INFINITY;
            out[2] = -INFINITY;
            out[3] = 1e-40f;
        }
        return 0;
    }
};

int32_t SE_CDECL TestProperties(int32_t, SEModuleDescriptor*) { return 1; }
void* SE_CDECL TestMake(int32_t index, int32_t type, SEHostCallback callback, intptr_t value) {
    if (index != 0 || type != MT_DSP) return nullptr;
    // The non-throwing form gives null when memory runs out, so no exception passes through the
    // C-style entry point.
    TestHalf* half = new (std::nothrow) TestHalf(callback, value);
    return half ? half->Record() : nullptr;
}

struct ReportCase {
    const char* name;
    Fault fault;
    int32_t written, unwritten, nan, infinite, subnormal;
    bool changed;
    int32_t beyond;  // of the 28 samples after the block of 100 in a buffer of 128
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

const ReportCase kReports[] = {
    {"a sound half", Fault::None, 100, 0, 0, 0, 0, false, 0},
    {"half written", Fault::HalfWritten, 50, 50, 0, 0, 0, false, 0},
    {"scribbles on its input", Fault::ScribblesInput, 100, 0, 0, 0, 0, true, 0},
    {"special values", Fault::SpecialValues, 100, 0, 1, 2, 1, false, 0},
    {"writes one sample past its block", Fault::WritesOnePast, 100, 0, 0, 0, 0, false, 1},
    {"writes the whole buffer", Fault::WritesWholeBuffer, 100, 0, 0, 0, 0, false, 28},
};

class DspSessionReport : public ::testing::TestWithParam<ReportCase> {
protected:
    void TearDown() override { g_fault = Fault::None; }
};

TEST_P(DspSessionReport, TellsUnwrittenSamplesAChangedInputAndSpecialValues) {
    const standin::ModuleApi api{&TestProperties, &TestMake};
    const std::vector<float> in(100, 0.5f);
    const ReportCase& c = GetParam();
    g_fault = c.fault;
    std::unique_ptr<Loaded> loaded = LoadSession("", &api);
    ASSERT_TRUE(loaded);
    DspSession& s = *loaded->session;
    s.Open(44100.0f, 128);
    s.SetInput(0, in.data());
    ASSERT_TRUE(s.Process(100));
    const DspSession::PinReport r = s.Report(1);
    EXPECT_EQ(r.written, c.written);
    EXPECT_EQ(r.unwritten, c.unwritten);
    EXPECT_EQ(r.beyond, c.beyond);
    EXPECT_EQ(r.nan, c.nan);
    EXPECT_EQ(r.infinite, c.infinite);
    EXPECT_EQ(r.subnormal, c.subnormal);
    EXPECT_EQ(s.Report(0).changed, c.changed);
    // The samples after those written are still the marker.
    const int32_t next = 100 + c.beyond;
    if (next < 128) {
        uint32_t bits;
        std::memcpy(&bits, &s.Buffer(1)[next], sizeof bits);
        EXPECT_EQ(bits, DspSession::kUnwritten);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DspSessionReport, ::testing::ValuesIn(kReports), CaseNamed());

TEST(DspSession, AnEventPostedForASampleTheCallAlreadyDidIsLateButAtItsStamp) {
    const standin::ModuleApi api{&TestProperties, &TestMake};
    g_fault = Fault::PostsIntoItsOwnCall;
    std::unique_ptr<Loaded> loaded = LoadSession("", &api);
    ASSERT_TRUE(loaded);
    std::vector<uint32_t> clocks;
    loaded->host->set_recording(true);
    loaded->host->on_log = [&](const standin::Call& c) {
        if (!c.returned && c.entry == standin::Entry::Event) clocks.push_back(loaded->dsp->sample_clock);
    };
    DspSession& s = *loaded->session;
    s.Open(44100.0f, 64);
    ASSERT_TRUE(s.Process(64));  // posts for 5 during the call for 0..63
    EXPECT_TRUE(clocks.empty());
    ASSERT_TRUE(s.Process(64));
    EXPECT_EQ(clocks, std::vector<uint32_t>{5u});
    EXPECT_EQ(s.late_events(), 1u);
    loaded->host->on_log = nullptr;
    g_fault = Fault::None;
}

// What the session delivered, in order: each event's type, stamp and
// first value, and the clock the module saw it at.
struct Delivered {
    int32_t type;
    uint32_t stamp;
    int32_t value;
    uint32_t clock;
    bool operator==(const Delivered& o) const {
        return type == o.type && stamp == o.stamp && value == o.value && clock == o.clock;
    }
};
void PrintTo(const Delivered& d, std::ostream* os) {
    *os << "{type " << d.type << ", stamp " << d.stamp << ", value " << d.value << ", clock " << d.clock << "}";
}

using Parts = std::vector<std::pair<int32_t, int32_t>>;  // process calls: offset, samples

// Records the deliveries and (when `parts` is given) the process calls.
void Record(Loaded& loaded, std::vector<Delivered>* events, Parts* parts = nullptr) {
    loaded.host->set_recording(true);
    loaded.host->on_log = [events, parts, dsp = loaded.dsp](const standin::Call& c) {
        if (c.returned || c.direction != standin::Direction::HostToModule) return;
        if (c.entry == standin::Entry::Event)
            events->push_back(Delivered{c.opcode, static_cast<uint32_t>(c.index), c.value, dsp->sample_clock});
        if (c.entry == standin::Entry::Process && parts != nullptr) parts->emplace_back(c.index, c.value);
    };
}

// At one stamp: the host's events in the order queued, then the module's in
// the order posted (the module posts its two for sample 10 in the call that
// processes 0..9, the part before the host's events).
TEST(DspSession, AtEqualStampsTheHostsEventsComeFirstEachInTheOrderGiven) {
    const standin::ModuleApi api{&TestProperties, &TestMake};
    g_fault = Fault::PostsTwoForTen;
    std::unique_ptr<Loaded> loaded = LoadSession("", &api);
    ASSERT_TRUE(loaded);
    std::vector<Delivered> seen;
    Record(*loaded, &seen);
    DspSession& s = *loaded->session;
    s.Open(44100.0f, 64);
    s.QueueStatus(0, 7, 10);
    s.QueueStatus(0, 8, 10);
    s.QueueStatus(0, 9, 3);  // queued last, due first
    ASSERT_TRUE(s.Process(64));
    const std::vector<Delivered> expected = {
        {EV_PIN_STATUS, 3, 9, 3},        {EV_PIN_STATUS, 10, 7, 10},      {EV_PIN_STATUS, 10, 8, 10},
        {EV_TIMED_MESSAGE, 10, 1, 10}, {EV_TIMED_MESSAGE, 10, 2, 10},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(s.late_events(), 0u);
    loaded->host->on_log = nullptr;
    g_fault = Fault::None;
}

// The 32-bit sample clock wraps: a stamp just past the wrap is still ahead,
// a block that crosses the wrap is split at each stamp on either side, and
// the base clocks and the next block's clock wrap with it.
TEST(DspSession, AClockThatWrapsKeepsEventsInTimeOrder) {
    const standin::ModuleApi api{&TestProperties, &TestMake};
    std::unique_ptr<Loaded> loaded = LoadSession("", &api);
    ASSERT_TRUE(loaded);
    std::vector<Delivered> seen;
    Parts parts;
    Record(*loaded, &seen, &parts);
    DspSession& s = *loaded->session;
    s.SetClock(0xFFFFFFF0u);
    s.Open(44100.0f, 64);
    s.QueueStatus(0, 2, 0x8u);         // after the wrap, queued first
    s.QueueStatus(0, 1, 0xFFFFFFF8u);  // before it
    ASSERT_TRUE(s.Process(32));
    const std::vector<Delivered> expected = {{EV_PIN_STATUS, 0xFFFFFFF8u, 1, 0xFFFFFFF8u},
                                             {EV_PIN_STATUS, 0x8u, 2, 0x8u}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(parts, (Parts{{0, 8}, {8, 16}, {24, 8}}));
    EXPECT_EQ(loaded->dsp->base_clocks[1], 0xFFFFFFF0u);
    EXPECT_EQ(s.clock(), 0x10u);
    EXPECT_EQ(s.late_events(), 0u);
    loaded->host->on_log = nullptr;
}

}  // namespace
