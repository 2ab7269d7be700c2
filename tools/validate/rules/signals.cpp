// Group signals: the DSP half fed through its audio pins as a host feeds it
// (host/dsp_session.h): noise, a full-scale sine and impulses, at sample
// rates from 8,000 to 192,000 Hz and block sizes from 1 to 4,096. The rate
// and block size change between opens as the format lets a host change
// them: a new DSPOP_SET_SAMPLE_RATE and DSPOP_SET_BLOCK_SIZE, then
// DSPOP_OPEN again on the same half, and a new half after a close. Every
// output buffer holds the session's marker (DspSession::kUnwritten) before
// each block; after the block the session's report tells what the module
// did with each pin, and each rule judges one thing of it. A module without
// audio pins has nothing to judge here and passes with a note.
//
// Silence: every open ends with blocks of exact zeros after its signal, and
// one open goes on with a silent tail of kSilentTailSeconds. A state that
// decays exponentially with time constant tau from full scale reaches the
// smallest normal float (2^-126) after 126 ln 2 tau = 87.3 tau; a state
// that decays by a factor each sample then stays subnormal, since its step
// (the state times 1 minus the factor) falls below half the spacing of the
// subnormals (2^-150) and rounds away. 30 s cover tau up to
// 0.34 s: a release of a third of a second, or a reverb tail whose level
// falls by 60 dB in 2.4 s (tau = T60 / ln 1000). The tail is at 16,000 Hz
// with the largest block, so its 480,000 samples cost about 120 blocks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "host/dsp_session.h"
#include "tools/validate/check/pin_label.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/check/seeded_random.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

using standin::DspPin;
using standin::DspSession;

// One open: the sample rate and the block size announced before it.
struct OpenAt {
    float rate;
    int32_t block;
    bool tail = false;  // the open goes on with the silent tail
};

// The opens of each half, in order: every rate and every block size at
// least once, rates below 22,050 Hz among them, each half's block size
// growing and shrinking from open to open. Each half is closed after its
// last open and the next one is made new.
constexpr OpenAt kFirstHalf[] = {{8000.0f, 1}, {11025.0f, 64}, {16000.0f, 4096, true}, {22050.0f, 1000}, {44100.0f, 256}};
constexpr OpenAt kSecondHalf[] = {{192000.0f, 4096}, {96000.0f, 17}, {48000.0f, 256}, {8000.0f, 1000}, {32000.0f, 1}};
using HalfPlan = std::vector<OpenAt>;

// The distinct values of one field of the opens above, smallest first: for
// --blocks without --rates and the other way round.
template <class T>
std::vector<T> Distinct(T OpenAt::*field) {
    std::vector<T> values;
    for (const OpenAt& at : kFirstHalf) values.push_back(at.*field);
    for (const OpenAt& at : kSecondHalf) values.push_back(at.*field);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// The opens of each half: the ones above, or with --rates or --blocks every
// rate with every block size (those not given the ones above), rate by
// rate, the first half taking the first part of them and the second the
// rest (both all of them when there is one).
std::vector<HalfPlan> Plan(const Sweep& sweep) {
    if (sweep.rates.empty() && sweep.blocks.empty())
        return {HalfPlan(std::begin(kFirstHalf), std::end(kFirstHalf)),
                HalfPlan(std::begin(kSecondHalf), std::end(kSecondHalf))};
    std::vector<float> rates = Distinct(&OpenAt::rate);
    if (!sweep.rates.empty()) rates.assign(sweep.rates.begin(), sweep.rates.end());
    const std::vector<int32_t> sizes = sweep.blocks.empty() ? Distinct(&OpenAt::block) : sweep.blocks;
    HalfPlan all;
    for (float rate : rates)
        for (int32_t block : sizes) all.push_back(OpenAt{rate, block});
    if (all.size() == 1) return {all, all};
    const auto middle = all.begin() + static_cast<long>((all.size() + 1) / 2);
    return {HalfPlan(all.begin(), middle), HalfPlan(middle, all.end())};
}

// Blocks per open: the first a whole block, the second a single sample, the
// others of random length up to the block size; the signals take turns.
// Then kSilentBlocks of exact zeros: a whole block and one of random length.
constexpr int kBlocksPerOpen = 8;
constexpr int kSilentBlocks = 2;
// The silent tail of one open, at kDefaultRounds rounds (more with more).
constexpr double kSilentTailSeconds = 30.0;
static_assert(kSilentTailSeconds == 30.0, "SIGNALS_RUN gives the silent tail's length");
enum class Signal { Noise, Sine, Impulses, Silence };
constexpr Signal kSignals[] = {Signal::Noise, Signal::Sine, Signal::Impulses};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
const char* SignalName(Signal s) {
    return s == Signal::Noise      ? "noise"
           : s == Signal::Sine     ? "a full-scale sine"
           : s == Signal::Impulses ? "impulses"
                                   : "silence";
}
// Distinct signals at once: audio input k gets signal array k % kInputSignals.
constexpr size_t kInputSignals = 4;
// The sines' lowest frequency and their highest as a share of the rate.
constexpr double kLowestSine = 20.0;
constexpr double kHighestSineShare = 0.45;
// The most impulses in a block, each of full scale, either sign.
constexpr uint32_t kMostImpulses = 4;
constexpr double kTwoPi = 6.283185307179586;

// `n` samples of `signal` into `samples`, from sample clock `clock`: all
// finite, none subnormal, none beyond full scale.
void Fill(Signal signal, Random& random, float rate, uint32_t clock, int32_t n, float* samples) {
    switch (signal) {
        case Signal::Noise:
            // Uniform in [-1, 1) on a grid of 2^-23: never subnormal.
            for (int32_t k = 0; k < n; ++k)
                samples[k] = static_cast<float>(static_cast<int32_t>(random.Next() >> 40) - (1 << 23)) /
                             static_cast<float>(1 << 23);
            break;
        case Signal::Sine: {
            const double top = kHighestSineShare * rate - kLowestSine;
            const double frequency = kLowestSine + top * static_cast<double>(random.Below(1u << 16)) / (1u << 16);
            const double phase = kTwoPi * static_cast<double>(random.Below(360)) / 360.0;
            for (int32_t k = 0; k < n; ++k) {
                const double t = static_cast<double>(clock + static_cast<uint32_t>(k)) / rate;
                samples[k] = static_cast<float>(std::sin(phase + kTwoPi * frequency * t));
            }
            break;
        }
        case Signal::Silence:
            for (int32_t k = 0; k < n; ++k) samples[k] = 0.0f;
            break;
        case Signal::Impulses: {
            for (int32_t k = 0; k < n; ++k) samples[k] = 0.0f;
            const uint32_t impulses = 1 + random.Below(kMostImpulses);
            for (uint32_t i = 0; i < impulses; ++i)
                samples[random.Below(static_cast<uint32_t>(n))] = random.Chance(2) ? -1.0f : 1.0f;
            break;
        }
    }
}

// The silent tail's samples at `rate`: kSilentTailSeconds at kDefaultRounds
// rounds or fewer, proportionally more with more.
int64_t TailSamples(const CheckContext& ctx, float rate) {
    const double rounds = ctx.rounds <= kDefaultRounds ? kDefaultRounds : ctx.rounds;
    return static_cast<int64_t>(kSilentTailSeconds * rounds / kDefaultRounds * rate);
}

// What a rule judges in one pin's report: the samples (or, for an input,
// the block) it finds at fault.
enum class Judged { InputChanged, NonFinite, Unwritten, Subnormal };

bool JudgesInputs(Judged j) { return j == Judged::InputChanged; }

int32_t Faulty(Judged j, const DspSession::PinReport& r) {
    switch (j) {
        case Judged::InputChanged: return r.changed ? r.samples : 0;
        case Judged::NonFinite: return r.nan + r.infinite;
        case Judged::Unwritten: return r.unwritten;
        case Judged::Subnormal: return r.subnormal;
    }
    return 0;
}

// "3 NaN and 1 infinite of 64 samples" and the like, for one block.
std::string BlockFault(Judged j, const DspSession::PinReport& r) {
    switch (j) {
        case Judged::InputChanged: return "the buffer no longer holds the signal given";
        case Judged::NonFinite: return Fmt("%d NaN and %d infinite of %d samples", r.nan, r.infinite, r.samples);
        case Judged::Unwritten: return Fmt("%d of %d samples unwritten", r.unwritten, r.samples);
        case Judged::Subnormal: return Fmt("%d of %d samples subnormal", r.subnormal, r.samples);
    }
    return "";
}

// One pin's faults over the whole run.
struct Tally {
    int blocks = 0;       // blocks with a fault
    int64_t samples = 0;  // faulty samples (for an input: the samples of its changed blocks)
    std::string first;    // where the first one was, and what
};

template <Judged J>
void Signals(const Rule& rule, CheckContext& ctx, Outcome& out) {
    const std::vector<DspPin> pins = standin::MapDspPins(ctx.pins, ctx.dsp_pins);
    int inputs = 0, outputs = 0;
    for (const DspPin& p : pins) {
        inputs += p.IsAudioInput();
        outputs += p.IsAudioOutput();
    }
    if (inputs + outputs == 0) return out.NothingToCheck(kNoAudioPins);
    const int judged = JudgesInputs(J) ? inputs : outputs;
    const char* kind = JudgesInputs(J) ? "audio input" : "audio output";

    Random random(RuleSeed(ctx.seed, rule.id));
    std::vector<Tally> tally(pins.size());
    std::vector<std::vector<float>> signals(kInputSignals);
    int blocks = 0;
    int64_t samples = 0;
    float lowest = 0.0f, highest = 0.0f;
    int32_t smallest = 0, largest = 0;
    double tail_seconds = 0.0;
    float tail_rate = 0.0f;
    const std::vector<HalfPlan> halves = Plan(ctx.sweep);
    int opens = 0;
    for (const HalfPlan& plan : halves) {
        HostBox host(ctx.api());
        host->set_log_limit(kMaxLogKept);
        standin::DspHalf* dsp = host->MakeDsp();
        if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
        dsp->pin_count = ctx.dsp_pins;
        // The descriptions, as a host reads them before the first open.
        for (size_t i = 0; i < ctx.pins.size(); ++i) {
            SEPinProperties p{};
            dsp->DescribePin(static_cast<int32_t>(i), &p);
        }
        DspSession session(*dsp, ctx.pins);
        for (const OpenAt& at : plan) {
            ++opens;
            const bool first = blocks == 0;
            lowest = first || at.rate < lowest ? at.rate : lowest;
            highest = first || at.rate > highest ? at.rate : highest;
            smallest = first || at.block < smallest ? at.block : smallest;
            largest = first || at.block > largest ? at.block : largest;
            session.Open(at.rate, at.block);
            for (std::vector<float>& s : signals) s.assign(static_cast<size_t>(at.block), 0.0f);
            // One block of `n` samples of `signal`; `where` names it in a finding.
            auto play = [&](int32_t n, Signal signal, const std::string& where) {
                for (std::vector<float>& sig : signals) Fill(signal, random, at.rate, session.clock(), n, sig.data());
                for (size_t k = 0; k < session.audio_inputs().size(); ++k)
                    session.SetInput(k, signals[k % kInputSignals].data());
                if (!session.Process(n)) {
                    out.Fail(Fmt("%.0f Hz, block size %d: the half cannot process %s", static_cast<double>(at.rate),
                                 at.block, where.c_str()));
                    return false;
                }
                ++blocks;
                samples += n;
                const std::vector<int32_t>& judged_pins =
                    JudgesInputs(J) ? session.audio_inputs() : session.audio_outputs();
                for (int32_t pin : judged_pins) {
                    const DspSession::PinReport r = session.Report(pin);
                    const int32_t faulty = Faulty(J, r);
                    if (faulty == 0) continue;
                    Tally& t = tally[static_cast<size_t>(pin)];
                    if (t.blocks++ == 0)
                        t.first = Fmt("%.0f Hz, block size %d, %s (%d sample%s of %s): %s",
                                      static_cast<double>(at.rate), at.block, where.c_str(), n, n == 1 ? "" : "s",
                                      SignalName(signal), BlockFault(J, r).c_str());
                    t.samples += faulty;
                }
                return true;
            };
            const int plain = kBlocksPerOpen + kSilentBlocks;
            for (int b = 0; b < plain; ++b) {
                const int32_t n = b == 0 || b == kBlocksPerOpen ? at.block
                                  : b == 1                      ? 1
                                           : 1 + static_cast<int32_t>(random.Below(static_cast<uint32_t>(at.block)));
                const Signal signal = b < kBlocksPerOpen ? kSignals[b % kSignalCount] : Signal::Silence;
                if (!play(n, signal, Fmt("block %d", b + 1))) return;
            }
            if (!at.tail) continue;
            const int64_t tail = TailSamples(ctx, at.rate);
            for (int64_t done = 0; done < tail;) {
                const int32_t n = static_cast<int32_t>(tail - done < at.block ? tail - done : at.block);
                done += n;
                if (!play(n, Signal::Silence,
                          Fmt("the silent tail's block ending %.2f s into its %.0f s", static_cast<double>(done) / at.rate,
                              static_cast<double>(tail) / at.rate)))
                    return;
                tail_seconds = static_cast<double>(tail) / at.rate;
                tail_rate = at.rate;
            }
        }
        session.Close();
    }
    for (size_t pin = 0; pin < tally.size(); ++pin) {
        const Tally& t = tally[pin];
        if (t.blocks == 0) continue;
        const std::string what =
            JudgesInputs(J) ? "changed"
                            : Fmt("%lld faulty sample%s", static_cast<long long>(t.samples), t.samples == 1 ? "" : "s");
        out.Fail(Fmt("%s: %s in %d of %d blocks; the first: %s", DspPinLabel(ctx, static_cast<int64_t>(pin)).c_str(),
                     what.c_str(), t.blocks, blocks,
                     t.first.c_str()));
    }
    if (out.failed) return;
    const std::string rates = lowest == highest ? Fmt("%.0f Hz", static_cast<double>(lowest))
                                                : Fmt("%.0f to %.0f Hz", static_cast<double>(lowest), static_cast<double>(highest));
    const std::string silent_tail =
        tail_seconds > 0 ? Fmt(", with a silent tail of %.0f s at %.0f Hz", tail_seconds, static_cast<double>(tail_rate))
                         : std::string();
    out.Note(Fmt("%d %s%s: %d blocks (%lld samples) of noise, sines, impulses and silence in %d opens of %zu halves, "
                 "%s, %s%s",
                 judged, kind, judged == 1 ? "" : "s", blocks, static_cast<long long>(samples), opens, halves.size(),
                 rates.c_str(), BlockSizesText({smallest, largest}).c_str(), silent_tail.c_str()));
}

// The statements' common part.
#define SIGNALS_RUN                                                                                                 \
    "noise, full-scale sines and impulses through every audio input, at sample rates from 8,000 to 192,000 Hz "  \
    "(11,025 and 16,000 among them) and block sizes from 1 to 4,096, each changed between opens (a new rate and " \
    "block size, then DSPOP_OPEN again) and after a close, blocks of the whole size, of one sample and of random " \
    "length; each open ends with blocks of exact zeros, and one (16,000 Hz) goes on with 30 s of silence (more "   \
    "with --rounds over 100), long enough for a state decaying with a time constant up to 0.34 s to turn "        \
    "subnormal (with --rates or --blocks, every rate with every block size, and no silent tail)"

}  // namespace

std::vector<Rule> SignalRules() {
    return {
        {"signals.inputs-unchanged", Severity::Error,
         "Process calls leave their input buffers as the host filled them (in a modular host one output feeds "
         "several inputs): " SIGNALS_RUN ".",
         {"dsp.lifecycle", "buffers.in-block"}, Signals<Judged::InputChanged>},
        {"signals.finite-output", Severity::Error,
         "For finite input, no audio output sample is NaN or infinite: " SIGNALS_RUN ".",
         {"dsp.lifecycle", "buffers.in-block"}, Signals<Judged::NonFinite>, Setup::PinTable, /*watches_only=*/true},
        {"signals.outputs-written", Severity::Warning,
         "Every process call writes every sample of its part of the block in every audio output (each output "
         "buffer holds a marker before the block): " SIGNALS_RUN ".",
         {"dsp.lifecycle", "buffers.in-block"}, Signals<Judged::Unwritten>, Setup::PinTable, /*watches_only=*/true},
        {"signals.no-subnormals", Severity::Warning,
         "For ordinary input, no audio output sample is subnormal (a host's next module would compute with it "
         "slowly): " SIGNALS_RUN ".",
         {"dsp.lifecycle", "buffers.in-block"}, Signals<Judged::Subnormal>, Setup::PinTable, /*watches_only=*/true},
    };
}

}  // namespace validator
