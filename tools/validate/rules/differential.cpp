// Group differential: the DSP half played in ways a host may play it, all
// equally valid, and its audio outputs compared sample by sample with a
// solo run of the same plan. A plan is a seeded signal for every audio
// input (noise, sines and impulses in silence, in turns) and seeded pin
// value changes (the host writes the pin's variable, then EV_PIN_STATUS at
// the change's sample clock), played with the DSP session of the host
// stand-in (host/dsp_session.h) at kSampleRate with kHostBlockSize
// announced: each event is delivered at its stamp in every run, the
// module's posted ones too, whatever the blocks.
//
// - reproducible: the same plan twice in fresh halves gives the same bits;
//   the other rules need it, for a difference must be the way of playing's.
// - instances: two halves, each with its own plan, made and opened
//   together and their blocks interleaved, each output the same bits as its
//   solo run (state shared between instances).
// - block-split: the plan in blocks of one sample, of a prime length and
//   of random lengths cut at the pin value changes, against the announced
//   size: each within kSplitShare of the output's level (state lost at a
//   block edge, a smoother stepped once per block).
// - threads: two halves on two threads at once, each thread with the stack
//   of a host's audio thread, a barrier before every block so that their
//   process calls overlap, each output the same bits as its solo run
//   (state shared between threads).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

#include "host/dsp_session.h"
#include "tools/validate/check/audio_thread.h"
#include "tools/validate/check/call_watch.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/current_exception.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/options.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/check/seeded_random.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

using standin::DspPin;
using standin::DspSession;

// A plan's samples at kDefaultRounds, scaled with --rounds (never fewer than
// kLeastSamples): 85 ms at kSampleRate, 16 blocks of the announced size.
constexpr int64_t kPlanSamples = 4096;
constexpr int64_t kLeastSamples = 512;
// A pin value change every this many samples, on average.
constexpr int32_t kChangeEvery = 300;
// The prime block length of block-split: no divisor of the announced size.
constexpr int32_t kPrimeBlock = 97;
// The blocks of differential.threads: a quarter of the announced size, so
// that the threads meet at the barrier four times as often.
constexpr int32_t kThreadBlock = kHostBlockSize / 4;
// Halves played together by the instances and threads rules.
constexpr int kTogether = 2;
// The status of the host's EV_PIN_STATUS after it wrote a new value.
constexpr int32_t kValueStatus = 1;
// block-split's bound: a difference up to this share of the output's level
// (the largest magnitude of the pin's samples in the two runs) is rounding.
// 2^-12, -72 dB: room for a thousand roundings of the level (2^-24 of it
// each; a stable recursion lets them fade, not grow), while a state lost or
// stepped at a block edge differs by the signal's own size. Relative to the
// level, not in ulps of each sample: an ulp of a sample near zero is far
// below the rounding of the level it was computed from.
constexpr int kSplitShareDivisor = 4096;
constexpr double kSplitShare = 1.0 / kSplitShareDivisor;
// The segments of each input signal: 64 to 1,023 samples each.
constexpr uint32_t kShortestSegment = 64;
constexpr uint32_t kSegmentSpread = 960;
constexpr double kTwoPi = 6.283185307179586;

inline uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// What the module gives a plan to work with.
struct Layout {
    int inputs = 0;                    // audio inputs
    std::vector<int32_t> outputs;      // the DSP indices of the audio outputs
    std::vector<DspPin> value_pins;    // inputs with a variable the host writes: DT_REAL and DT_CHOICE
};

// The layout; false, with the rule skipped, when the module has no audio output.
bool ReadLayout(const CheckContext& ctx, Outcome& out, Layout* layout) {
    for (const DspPin& p : standin::MapDspPins(ctx.pins, ctx.dsp_pins)) {
        if (p.IsAudioInput()) ++layout->inputs;
        if (p.IsAudioOutput()) layout->outputs.push_back(p.index);
        if (p.direction == DR_IN && p.variable != nullptr && !p.repeated &&
            (p.datatype == DT_REAL || p.datatype == DT_CHOICE))
            layout->value_pins.push_back(p);
    }
    if (layout->inputs == 0 && layout->outputs.empty()) {
        out.NothingToCheck(kNoAudioPins);
        return false;
    }
    if (layout->outputs.empty()) {
        out.NothingToCheck("no audio outputs: no output to compare");
        return false;
    }
    return true;
}

struct Change {
    uint32_t clock;
    int32_t pin;
    uint32_t cell;
};

// One plan: a signal per audio input and the pin value changes, in clock order.
struct Plan {
    int32_t samples = 0;
    std::vector<std::vector<float>> inputs;
    std::vector<Change> changes;
};

void FillSignal(Random& random, std::vector<float>& s) {
    size_t at = 0;
    for (int segment = 0; at < s.size(); ++segment) {
        const size_t n = std::min(s.size() - at, static_cast<size_t>(kShortestSegment + random.Below(kSegmentSpread)));
        float* x = s.data() + at;
        switch (segment % 3) {
            case 0:  // uniform noise in [-1, 1) on a grid of 2^-23
                for (size_t k = 0; k < n; ++k)
                    x[k] = static_cast<float>(static_cast<int32_t>(random.Next() >> 40) - (1 << 23)) /
                           static_cast<float>(1 << 23);
                break;
            case 1: {  // a sine of 20 Hz to 0.45 of the rate
                const double f = 20.0 + (0.45 * kSampleRate - 20.0) * random.Below(1u << 16) / (1u << 16);
                for (size_t k = 0; k < n; ++k)
                    x[k] = static_cast<float>(std::sin(kTwoPi * f * static_cast<double>(at + k) / kSampleRate));
                break;
            }
            default:  // impulses of full scale in silence
                for (size_t k = 0; k < n; ++k) x[k] = 0.0f;
                for (uint32_t i = 0; i < 4; ++i)
                    x[random.Below(static_cast<uint32_t>(n))] = random.Chance(2) ? -1.0f : 1.0f;
        }
        at += n;
    }
}

int32_t PlanSamples(const CheckContext& ctx) {
    const int64_t n = kPlanSamples * ctx.rounds / kDefaultRounds;
    return static_cast<int32_t>(n < kLeastSamples ? kLeastSamples : n);
}

// Plans that share their change clocks (`clocks`' sequence), so that halves
// played together split their blocks alike; signals and values from
// `values`.
Plan MakePlan(const CheckContext& ctx, const Layout& layout, uint64_t clocks, Random& values) {
    Plan plan;
    plan.samples = PlanSamples(ctx);
    plan.inputs.assign(static_cast<size_t>(layout.inputs), std::vector<float>(static_cast<size_t>(plan.samples)));
    for (std::vector<float>& s : plan.inputs) FillSignal(values, s);
    if (layout.value_pins.empty()) return plan;
    Random at(clocks);
    std::vector<uint32_t> stamps;
    for (int32_t k = 0; k < plan.samples / kChangeEvery; ++k)
        stamps.push_back(1 + at.Below(static_cast<uint32_t>(plan.samples - 1)));
    std::sort(stamps.begin(), stamps.end());
    for (uint32_t clock : stamps) {
        const DspPin& p = layout.value_pins[at.Below(static_cast<uint32_t>(layout.value_pins.size()))];
        const uint32_t cell = p.datatype == DT_CHOICE ? values.Below(2)
                                                      : Bits(static_cast<float>(values.Below(1u << 16)) / (1u << 16));
        plan.changes.push_back(Change{clock, p.index, cell});
    }
    return plan;
}

// The samples of each audio output over a whole plan.
using Outputs = std::vector<std::vector<float>>;

// One half playing a plan, made in `host`.
class Player {
public:
    Player(standin::Host& host, const CheckContext& ctx, const Plan& plan) : host_(host), ctx_(ctx), plan_(plan) {}

    // makeModule and the descriptions, as a host reads them before the first
    // open; false, with `problem`, when there is no half.
    bool Make(std::string* problem) {
        dsp_ = host_.MakeDsp();
        if (dsp_ == nullptr) {
            *problem = "makeModule(0, MT_DSP) answers null";
            return false;
        }
        dsp_->pin_count = ctx_.dsp_pins;
        descriptions_ = standin::ReadDescriptions(*dsp_, kMaxDescriptions);
        session_ = std::make_unique<DspSession>(*dsp_, descriptions_);
        outputs.assign(session_->audio_outputs().size(), std::vector<float>(static_cast<size_t>(plan_.samples)));
        return true;
    }
    void Open() {
        session_->Open(kSampleRate, kHostBlockSize);
        for (const Change& c : plan_.changes) session_->QueuePinValue(c.pin, c.cell, c.clock, kValueStatus);
    }
    // The plan's next `n` samples; false when the half cannot process them.
    bool Play(int32_t n) {
        const std::vector<int32_t>& ins = session_->audio_inputs();
        for (size_t k = 0; k < ins.size(); ++k)
            session_->SetInput(k, k < plan_.inputs.size() ? plan_.inputs[k].data() + at_ : nullptr);
        if (!session_->Process(n)) return false;
        for (size_t k = 0; k < outputs.size(); ++k)
            std::memcpy(outputs[k].data() + at_, session_->Buffer(session_->audio_outputs()[k]),
                        static_cast<size_t>(n) * sizeof(float));
        at_ += n;
        return true;
    }
    void Close() { session_->Close(); }
    int32_t played() const { return at_; }

    Outputs outputs;

private:
    standin::Host& host_;
    const CheckContext& ctx_;
    const Plan& plan_;
    standin::DspHalf* dsp_ = nullptr;
    std::vector<SEPinProperties> descriptions_;
    std::unique_ptr<DspSession> session_;
    int32_t at_ = 0;
};

// The ways of cutting a plan into blocks.
enum class Split { Announced, Quarter, One, Prime, AtChanges };

std::string SplitText(Split s) {
    switch (s) {
        case Split::Announced: return Fmt("blocks of %d samples (the announced size)", kHostBlockSize);
        case Split::Quarter: return Fmt("blocks of %d samples", kThreadBlock);
        case Split::One: return "blocks of 1 sample";
        case Split::Prime: return Fmt("blocks of %d samples", kPrimeBlock);
        case Split::AtChanges: return "blocks of random length cut at the pin value changes";
    }
    return "";
}

// The block lengths of `plan` cut as `split` says.
std::vector<int32_t> Blocks(Split split, const Plan& plan, Random& random) {
    std::vector<int32_t> blocks;
    size_t change = 0;
    for (int32_t at = 0; at < plan.samples;) {
        int32_t n = split == Split::Announced ? kHostBlockSize
                    : split == Split::Quarter ? kThreadBlock
                    : split == Split::One     ? 1
                    : split == Split::Prime   ? kPrimeBlock
                                              : 1 + static_cast<int32_t>(random.Below(kHostBlockSize));
        if (split == Split::AtChanges) {
            while (change < plan.changes.size() && static_cast<int32_t>(plan.changes[change].clock) <= at) ++change;
            if (change < plan.changes.size() && static_cast<int32_t>(plan.changes[change].clock) < at + n)
                n = static_cast<int32_t>(plan.changes[change].clock) - at;
        }
        if (n > plan.samples - at) n = plan.samples - at;
        blocks.push_back(n);
        at += n;
    }
    return blocks;
}

// The plan played alone by a fresh half in a fresh host, cut into `blocks`.
// False, with `problem`, when the half cannot play it.
bool PlayAlone(const CheckContext& ctx, const Plan& plan, const std::vector<int32_t>& blocks, Outputs* outputs,
               std::string* problem) {
    HostBox host(ctx.api());
    host->set_log_limit(kMaxLogKept);
    Player player(*host, ctx, plan);
    if (!player.Make(problem)) return false;
    player.Open();
    for (int32_t n : blocks)
        if (!player.Play(n)) {
            *problem = Fmt("the half cannot process the block at sample %d", player.played());
            return false;
        }
    player.Close();
    *outputs = std::move(player.outputs);
    return true;
}

std::string SampleText(float v) { return Fmt("%.9g (0x%08X)", static_cast<double>(v), Bits(v)); }

// The first sample whose bits differ between `a` and `b`: "audio output DSP
// pin 1, sample 300: X in A, Y in B"; "" when none. `pins` names the outputs.
std::string FirstBitDifference(const Outputs& a, const Outputs& b, const std::vector<int32_t>& pins,
                               const char* a_name, const char* b_name) {
    for (size_t k = 0; k < a.size() && k < b.size(); ++k)
        for (size_t s = 0; s < a[k].size() && s < b[k].size(); ++s)
            if (Bits(a[k][s]) != Bits(b[k][s]))
                return Fmt("audio output DSP pin %d, sample %zu: %s %s, %s %s", k < pins.size() ? pins[k] : -1, s,
                           SampleText(a[k][s]).c_str(), a_name, SampleText(b[k][s]).c_str(), b_name);
    if (a.size() != b.size()) return Fmt("%zu audio outputs %s, %zu %s", a.size(), a_name, b.size(), b_name);
    return "";
}

std::string PlanText(const Plan& plan) {
    return Fmt("%d samples with %zu pin value change%s", plan.samples, plan.changes.size(),
               plan.changes.size() == 1 ? "" : "s");
}

// ---------------------------------------------------------------------------

void Reproducible(const Rule& rule, CheckContext& ctx, Outcome& out) {
    Layout layout;
    if (!ReadLayout(ctx, out, &layout)) return;
    Random random(RuleSeed(ctx.seed, rule.id));
    const Plan plan = MakePlan(ctx, layout, random.Next(), random);
    const std::vector<int32_t> blocks = Blocks(Split::Announced, plan, random);
    Outputs first, second;
    std::string problem;
    if (!PlayAlone(ctx, plan, blocks, &first, &problem) || !PlayAlone(ctx, plan, blocks, &second, &problem))
        return out.Fail(problem);
    const std::string d = FirstBitDifference(first, second, layout.outputs, "in the first run", "in the second");
    if (!d.empty()) return out.Fail("two runs of one plan in fresh halves differ: " + d);
    out.Note(Fmt("%s, twice in fresh halves: the same bits in %zu audio output%s", PlanText(plan).c_str(),
                 layout.outputs.size(), layout.outputs.size() == 1 ? "" : "s"));
}

// Each half's plan and its solo run, for the rules that play halves together.
struct Together {
    std::vector<Plan> plans;
    std::vector<std::vector<int32_t>> blocks;
    std::vector<Outputs> alone;
};

bool PlayAloneEach(const Rule& rule, CheckContext& ctx, const Layout& layout, Split split, Together* t,
                   Outcome& out) {
    Random random(RuleSeed(ctx.seed, rule.id));
    const uint64_t clocks = random.Next();
    for (int k = 0; k < kTogether; ++k) t->plans.push_back(MakePlan(ctx, layout, clocks, random));
    t->alone.resize(kTogether);
    for (int k = 0; k < kTogether; ++k) {
        Random unused(0);
        t->blocks.push_back(Blocks(split, t->plans[static_cast<size_t>(k)], unused));
        std::string problem;
        if (!PlayAlone(ctx, t->plans[static_cast<size_t>(k)], t->blocks.back(), &t->alone[static_cast<size_t>(k)],
                       &problem)) {
            out.Fail(Fmt("half %d alone: ", k + 1) + problem);
            return false;
        }
    }
    return true;
}

void JudgeTogether(const Together& t, const std::vector<Outputs>& together, const Layout& layout, const char* how,
                   Outcome& out) {
    for (int k = 0; k < kTogether; ++k) {
        const std::string d = FirstBitDifference(t.alone[static_cast<size_t>(k)], together[static_cast<size_t>(k)],
                                                 layout.outputs, "alone", how);
        if (!d.empty()) out.Fail(Fmt("half %d: ", k + 1) + d);
    }
}

void Instances(const Rule& rule, CheckContext& ctx, Outcome& out) {
    Layout layout;
    if (!ReadLayout(ctx, out, &layout)) return;
    Together t;
    if (!PlayAloneEach(rule, ctx, layout, Split::Announced, &t, out)) return;
    HostBox host(ctx.api());
    host->set_log_limit(kMaxLogKept);
    std::vector<std::unique_ptr<Player>> players;
    for (int k = 0; k < kTogether; ++k) {
        players.push_back(std::make_unique<Player>(*host, ctx, t.plans[static_cast<size_t>(k)]));
        std::string problem;
        if (!players.back()->Make(&problem)) return out.Fail(problem);
    }
    for (auto& p : players) p->Open();
    const size_t blocks = t.blocks[0].size();
    for (size_t b = 0; b < blocks; ++b)
        for (int k = 0; k < kTogether; ++k)
            if (!players[static_cast<size_t>(k)]->Play(t.blocks[static_cast<size_t>(k)][b]))
                return out.Fail(Fmt("half %d, played with the other: cannot process block %zu", k + 1, b + 1));
    std::vector<Outputs> together;
    for (auto& p : players) {
        p->Close();
        together.push_back(p->outputs);
    }
    JudgeTogether(t, together, layout, "with the other half's blocks between its own", out);
    if (out.failed) return;
    out.Note(Fmt("%d halves, each %s, made and opened together, blocks of %d samples taken in turns: each the "
                 "same bits as alone",
                 kTogether, PlanText(t.plans[0]).c_str(), kHostBlockSize));
}

// ---------------------------------------------------------------------------

struct SplitFinding {
    double largest = 0.0;   // the largest difference
    int32_t first = -1;     // the first sample that differs
    int32_t over_at = -1;   // the first sample over the bound
    float a = 0.0f, b = 0.0f;
    double level = 0.0;
    double bound = 0.0;
};

// "1/4096".
std::string ShareText() { return Fmt("1/%d", kSplitShareDivisor); }

bool Comparable(float v) { return Bits(v) != DspSession::kUnwritten; }

// `a` and `b`, one audio output's samples in two splits: the samples that
// hold the session's marker in either are not compared (that is
// signals.outputs-written's matter); two NaN are alike.
SplitFinding CompareSplits(const std::vector<float>& a, const std::vector<float>& b) {
    SplitFinding f;
    for (size_t s = 0; s < a.size() && s < b.size(); ++s) {
        if (!Comparable(a[s]) || !Comparable(b[s])) continue;
        if (std::isfinite(a[s])) f.level = std::max(f.level, std::fabs(static_cast<double>(a[s])));
        if (std::isfinite(b[s])) f.level = std::max(f.level, std::fabs(static_cast<double>(b[s])));
    }
    f.bound = f.level * kSplitShare;
    for (size_t s = 0; s < a.size() && s < b.size(); ++s) {
        if (!Comparable(a[s]) || !Comparable(b[s]) || Bits(a[s]) == Bits(b[s])) continue;
        if (std::isnan(a[s]) && std::isnan(b[s])) continue;
        const double d = std::isfinite(a[s]) && std::isfinite(b[s])
                             ? std::fabs(static_cast<double>(a[s]) - static_cast<double>(b[s]))
                             : HUGE_VAL;
        f.largest = std::max(f.largest, d);
        if (f.first < 0) f.first = static_cast<int32_t>(s);
        if (d > f.bound && f.over_at < 0) {
            f.over_at = static_cast<int32_t>(s);
            f.a = a[s];
            f.b = b[s];
        }
    }
    return f;
}

void BlockSplit(const Rule& rule, CheckContext& ctx, Outcome& out) {
    Layout layout;
    if (!ReadLayout(ctx, out, &layout)) return;
    Random random(RuleSeed(ctx.seed, rule.id));
    const Plan plan = MakePlan(ctx, layout, random.Next(), random);
    Outputs reference;
    std::string problem;
    if (!PlayAlone(ctx, plan, Blocks(Split::Announced, plan, random), &reference, &problem))
        return out.Fail(SplitText(Split::Announced) + ": " + problem);
    double largest = 0.0;
    for (Split split : {Split::One, Split::Prime, Split::AtChanges}) {
        Outputs other;
        if (!PlayAlone(ctx, plan, Blocks(split, plan, random), &other, &problem))
            return out.Fail(SplitText(split) + ": " + problem);
        // An output left unwritten is undefined there, and what a module
        // that skips samples computes follows its skips: not judged here.
        for (const Outputs* run : {&reference, &other})
            for (size_t k = 0; k < run->size(); ++k) {
                const std::vector<float>& o = (*run)[k];
                const long unwritten =
                    static_cast<long>(std::count_if(o.begin(), o.end(), [](float v) { return !Comparable(v); }));
                if (unwritten == 0) continue;
                if (out.failed) return;
                return out.NothingToCheck(
                    Fmt("audio output DSP pin %d leaves %ld of %d samples unwritten in %s (signals.outputs-written): "
                        "its output is not compared between splits",
                        layout.outputs[k], unwritten, plan.samples,
                        SplitText(run == &reference ? Split::Announced : split).c_str()));
            }
        for (size_t k = 0; k < reference.size() && k < other.size(); ++k) {
            const SplitFinding f = CompareSplits(reference[k], other[k]);
            largest = std::max(largest, f.largest);
            if (f.over_at < 0) continue;
            out.Fail(Fmt("audio output DSP pin %d: %s and %s differ from sample %d on, by up to %.3g, over the bound "
                         "%.3g (%s of the output's level %.3g); the first sample over it: %d, %s and %s",
                         layout.outputs[k], SplitText(split).c_str(), SplitText(Split::Announced).c_str(), f.first,
                         f.largest, f.bound, ShareText().c_str(), f.level, f.over_at, SampleText(f.b).c_str(),
                         SampleText(f.a).c_str()));
        }
    }
    if (out.failed) return;
    out.Note(Fmt("%s in blocks of 1, %d and random length cut at the changes, each within %s of the output's level "
                 "of %s: largest difference %.2g",
                 PlanText(plan).c_str(), kPrimeBlock, ShareText().c_str(), SplitText(Split::Announced).c_str(),
                 largest));
}

// ---------------------------------------------------------------------------

// Releases the threads that wait in it together, once all have come: in
// two steps, the gathering (the waiting threads yield the processor after a
// short spin) and the start, a pure spin until every thread has seen the
// gathering, so that they leave within a moment of each other.
class Barrier {
public:
    explicit Barrier(int threads) : threads_(static_cast<uint64_t>(threads)) {}
    // The thread's `round`th wait (from 1): each thread waits the same number of times.
    void Wait(uint64_t round) {
        const uint64_t all = threads_ * round;
        arrived_.fetch_add(1, std::memory_order_acq_rel);
        for (int spin = 0; arrived_.load(std::memory_order_acquire) < all;) {
            if (abandoned_.load(std::memory_order_relaxed)) return;
            if (spin < kSpins) ++spin;
            else GiveWay();
        }
        started_.fetch_add(1, std::memory_order_acq_rel);
        // Bounded: a thread the system stopped right here holds no other long.
        for (long spin = 0; spin < kStartSpins && started_.load(std::memory_order_acquire) < all; ++spin) {
        }
    }
    // Every wait returns at once from now on.
    void Abandon() { abandoned_.store(true, std::memory_order_relaxed); }

private:
    static constexpr int kSpins = 4000;
    static constexpr long kStartSpins = 1L << 20;
    static void GiveWay() {
#if defined(_WIN32)
        SwitchToThread();
#else
        sched_yield();
#endif
    }
    const uint64_t threads_;
    std::atomic<uint64_t> arrived_{0};
    std::atomic<uint64_t> started_{0};
    std::atomic<bool> abandoned_{false};
};

// The least blocks differential.threads wants to see overlap, and the most
// runs it makes for them: on a loaded machine a thread may wait for a
// processor while the other plays its block.
constexpr int kLeastOverlaps = 32;
constexpr int kMostThreadRuns = 8;

// One run of the halves of `t` on threads of their own, each output compared
// with its solo run into `out`; answers the blocks that overlapped.
int PlayOnThreads(const CheckContext& ctx, const Layout& layout, const Together& t, Outcome& out) {
    // Each half in a host of its own, made here one after the other; opened,
    // played and closed on its thread. The threads' hosts keep no log, and
    // the call watch follows this thread's calls alone.
    std::vector<std::unique_ptr<HostBox>> hosts;
    std::vector<std::unique_ptr<Player>> players;
    for (int k = 0; k < kTogether; ++k) {
        hosts.push_back(std::make_unique<HostBox>(ctx.api()));
        standin::Host& host = **hosts.back();
        host.on_log = nullptr;
        host.set_recording(false);
        players.push_back(std::make_unique<Player>(host, ctx, t.plans[static_cast<size_t>(k)]));
        std::string problem;
        if (!players.back()->Make(&problem)) {
            out.Fail(problem);
            return 0;
        }
    }
    Barrier barrier(kTogether);
    // Blocks begun while the other thread's block ran: the threads were in
    // their halves at once (as far as the host sees, around its calls).
    std::atomic<int> inside{0};
    std::atomic<int> overlapped{0};
    std::vector<std::string> problems(kTogether);
    std::vector<std::function<void()>> bodies;
    for (int k = 0; k < kTogether; ++k)
        bodies.push_back([&, k] {
            Player& p = *players[static_cast<size_t>(k)];
            std::string& problem = problems[static_cast<size_t>(k)];
            const std::vector<int32_t>& blocks = t.blocks[static_cast<size_t>(k)];
            UnwatchThisThread();
            try {
                p.Open();
                // Every thread waits at the barrier before each block, the
                // same number of times, whatever happened to the other.
                for (size_t b = 0; b < blocks.size(); ++b) {
                    barrier.Wait(b + 1);
                    if (!problem.empty()) continue;
                    if (inside.fetch_add(1) > 0) ++overlapped;
                    if (!p.Play(blocks[b])) problem = Fmt("cannot process block %zu on its thread", b + 1);
                    --inside;
                }
                p.Close();
            } catch (...) {
                barrier.Abandon();
                problem = CurrentException() + " left module code on its thread";
            }
        });
    std::string error;
    if (!RunOnAudioThreads(bodies, [&] { barrier.Abandon(); }, &error)) {
        out.Fail(error);
        return 0;
    }
    for (int k = 0; k < kTogether; ++k)
        if (!problems[static_cast<size_t>(k)].empty()) out.Fail(Fmt("half %d: ", k + 1) + problems[static_cast<size_t>(k)]);
    if (out.failed) return 0;
    std::vector<Outputs> together;
    for (auto& p : players) together.push_back(p->outputs);
    JudgeTogether(t, together, layout, "on its thread beside the other", out);
    return overlapped.load();
}

void Threads(const Rule& rule, CheckContext& ctx, Outcome& out) {
    Layout layout;
    if (!ReadLayout(ctx, out, &layout)) return;
    Together t;
    if (!PlayAloneEach(rule, ctx, layout, Split::Quarter, &t, out)) return;
    int overlapped = 0, runs = 0;
    while (runs < kMostThreadRuns && overlapped < kLeastOverlaps && !out.failed) {
        overlapped += PlayOnThreads(ctx, layout, t, out);
        ++runs;
    }
    if (out.failed) return;
    out.Note(Fmt("%d halves, each %s, on %d threads of %zu KiB stack at once, released together before each block "
                 "of %d samples, %d run%s (the blocks overlapped in %d of %zu): each the same bits as alone",
                 kTogether, PlanText(t.plans[0]).c_str(), kTogether, kAudioThreadStack / 1024, kThreadBlock, runs,
                 runs == 1 ? "" : "s", overlapped, static_cast<size_t>(runs) * t.blocks[0].size()));
}

// The statements' common part.
#define DIFFERENTIAL_PLAN                                                                                         \
    "a seeded plan of 4,096 samples at 48,000 Hz (more with --rounds) with blocks of 256 announced: noise, sines " \
    "and impulses in silence through every audio input, and pin value changes (DT_REAL and DT_CHOICE inputs) "    \
    "delivered at their sample clocks, the module's posted events at theirs"
// What every differential rule needs to have passed: a session that runs,
// and output that is sound when the half is played alone.
#define DIFFERENTIAL_AFTER "dsp.lifecycle", "buffers.in-block", "signals.inputs-unchanged", "signals.finite-output"

}  // namespace

std::vector<Rule> DifferentialRules() {
    return {
        {"differential.reproducible", Severity::Error,
         "The same plan played twice, each time by a fresh half in a fresh host, gives the same audio output bit "
         "for bit (so that the other differential rules compare the ways of playing, not chance): " DIFFERENTIAL_PLAN
         ".",
         {DIFFERENTIAL_AFTER}, Reproducible},
        {"differential.instances", Severity::Error,
         "Two halves made and opened together, each with a plan of its own, their blocks taken in turns (one of "
         "the first half, one of the second, ...), give each the same audio output bit for bit as that half "
         "alone: no state is shared between instances. " DIFFERENTIAL_PLAN ".",
         {DIFFERENTIAL_AFTER, "differential.reproducible"}, Instances},
        {"differential.block-split", Severity::Warning,
         "The same plan cut into blocks of 1 sample, of 97 samples and of random length cut at the pin value "
         "changes gives the audio output of blocks of the announced size within 1/4096 of the output's level "
         "(-72 dB, rounding): no state is lost or stepped at a block edge. " DIFFERENTIAL_PLAN ".",
         {DIFFERENTIAL_AFTER, "differential.reproducible"}, BlockSplit},
        {"differential.threads", Severity::Error,
         "Two halves, each with a plan of its own, played on two threads at once (each with 256 KiB of stack, the "
         "threads released together by a barrier before each block of 64 samples so that their process calls overlap), give "
         "each the same audio output bit for bit as that half alone: no state is shared between threads. "
         DIFFERENTIAL_PLAN ".",
         {DIFFERENTIAL_AFTER, "differential.reproducible", "differential.instances"}, Threads},
    };
}

}  // namespace validator
