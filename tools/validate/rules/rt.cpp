// Group rt: what module code does on the host's real-time paths (process
// calls, event delivery) and on GUI notifications, over runs long enough to
// catch a fault that strikes every Nth call: heap allocations, releases and
// lock calls, seen by the probe.
#include <cstring>
#include <memory>
#include <string>

#include "support/probe/probe.h"
#include "tools/validate/check/pin_label.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/long_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/check/probe_check.h"
#include "tools/validate/check/seeded_random.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

using standin::DspHalf;
using standin::GuiHalf;

// Several opens, each with its own block size, share the calls of a run.
constexpr int kOpens = kBlockSizeCount;

// Calls per round of --rounds: at kDefaultRounds rounds (or fewer), 10,000 calls.
constexpr long kCallsPerRound = 100;

// At least 10,000 calls; more with more rounds.
long CallsPerRun(const CheckContext& ctx) {
    return kCallsPerRound * (ctx.rounds <= kDefaultRounds ? kDefaultRounds : ctx.rounds);
}

// Counts one call after another, open by open, and keeps the first call
// that did something.
struct CallWatch {
    seprobe::Counts total, last;
    long calls = 0;
    long first_bad = -1;
    std::string first_where;
    void Begin() {
        seprobe::Start(seprobe::Scope::ModuleCode);
        last = seprobe::Counts();
    }
    // After `made` calls (0: deliveries of what the half posted, counted
    // with the calls they follow).
    template <class Where>
    void After(Where where, long made = 1) {
        calls += made;
        const seprobe::Counts now = seprobe::Now();
        if (first_bad < 0 &&
            (now.allocations != last.allocations || now.releases != last.releases || now.locks != last.locks)) {
            first_bad = calls;
            first_where = where();
        }
        last = now;
    }
    void End() {
        const seprobe::Counts c = seprobe::Stop();
        total.allocations += c.allocations;
        total.releases += c.releases;
        total.locks += c.locks;
    }
    void Report(const char* what, Outcome& out) const {
        if (first_bad < 0) return out.Note(Fmt("%ld %s, nothing allocated, released or locked", calls, what));
        out.Fail(Fmt("%ld allocations, %ld releases and %ld lock calls in %ld %s; the first in call %ld (%s)",
                     total.allocations, total.releases, total.locks, calls, what, first_bad, first_where.c_str()));
    }
};

// One fresh, opened DSP half for each block size; `calls(host, dsp, open)`
// makes the calls that the watch counts.
// (With --blocks, an open for each of its block sizes.)
template <class Calls>
void OverOpens(const CheckContext& ctx, CallWatch& watch, Outcome& out, Calls calls) {
    const std::vector<int32_t> blocks = SweptBlocks(ctx);
    for (int open = 0; open < static_cast<int>(blocks.size()); ++open) {
        HostBox host(ctx.api());
        DspHalf* dsp = host->MakeDsp();
        if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
        OpenDsp(dsp, ctx, blocks[open]);
        watch.Begin();
        calls(*host, dsp, open, blocks[open]);
        watch.End();
        dsp->Close();
    }
}

// Counts what module code does in the long session's calls of one entry
// (process calls or event deliveries) and keeps the first call that did
// something.
class LongCounts : public LongWatch {
public:
    explicit LongCounts(standin::Entry entry) : entry_(entry) {}
    void Before(const LongCall& call, DspHalf&) override {
        if (call.entry == entry_) before_ = seprobe::Now();
    }
    void After(const LongCall& call, DspHalf&) override {
        if (call.entry != entry_) return;
        ++calls_;
        const seprobe::Counts now = seprobe::Now();
        const long a = now.allocations - before_.allocations, r = now.releases - before_.releases,
                   l = now.locks - before_.locks;
        if (a + r + l == 0) return;
        if (first_.empty()) first_ = LongCallText(call);
        total_.allocations += a;
        total_.releases += r;
        total_.locks += l;
    }
    // A failure or a note; `what` names the calls ("process calls").
    void Report(const char* what, Outcome& out) const {
        const std::string earlier = out.message.empty() ? "" : out.message + "; ";
        if (first_.empty())
            return out.Note(earlier + Fmt("a long open (%.0f Hz, block size %d, parts from 1 sample up): %llu %s, nothing "
                                "allocated, released or locked",
                                static_cast<double>(kSampleRate), kLongBlock, static_cast<unsigned long long>(calls_),
                                what));
        out.Fail(Fmt("a long open (%.0f Hz, block size %d): %ld allocations, %ld releases and %ld lock calls in %llu "
                     "%s; the first in %s",
                     static_cast<double>(kSampleRate), kLongBlock, total_.allocations, total_.releases, total_.locks,
                     static_cast<unsigned long long>(calls_), what, first_.c_str()));
    }

private:
    standin::Entry entry_;
    seprobe::Counts before_, total_;
    unsigned long long calls_ = 0;
    std::string first_;
};

// The long session, shared by rt.process and rt.events: run once per child
// process for both (each counts its own entry), seeded from the run's seed
// and the session's own name, so that a rule run alone sees the session it
// saw in the whole run.
struct SharedLongOpen {
    bool ran = false;
    Outcome failure;  // when it could not run
    LongCounts process{standin::Entry::Process}, events{standin::Entry::Event};
};

// Both entries' counts in one session.
struct BothCounts : LongWatch {
    LongCounts *process, *events;
    void Before(const LongCall& c, DspHalf& d) override {
        process->Before(c, d);
        events->Before(c, d);
    }
    void After(const LongCall& c, DspHalf& d) override {
        process->After(c, d);
        events->After(c, d);
    }
};

const SharedLongOpen& LongOpenOnce(CheckContext& ctx) {
    std::shared_ptr<void>& slot = ctx.shared["rt.long-open"];
    if (slot != nullptr) return *static_cast<const SharedLongOpen*>(slot.get());
    auto shared = std::make_shared<SharedLongOpen>();
    BothCounts both;
    both.process = &shared->process;
    both.events = &shared->events;
    HostBox host(ctx.api());
    seprobe::Start(seprobe::Scope::ModuleCode);
    shared->ran = RunLongSession(*host, ctx, RuleSeed(ctx.seed, "rt.long-open"), both, shared->failure);
    seprobe::Stop();
    slot = shared;
    return *shared;
}

// The shared long session's counts of `entry` judged.
void LongOpen(CheckContext& ctx, standin::Entry entry, const char* what, Outcome& out) {
    const SharedLongOpen& shared = LongOpenOnce(ctx);
    if (!shared.ran) return out.Fail(shared.failure.message);
    (entry == standin::Entry::Process ? shared.process : shared.events).Report(what, out);
}

void Process(const Rule&, CheckContext& ctx, Outcome& out) {
    if (!ProbeWorks(out)) return;
    const long per_open = CallsPerRun(ctx) / static_cast<long>(SweptBlocks(ctx).size());
    CallWatch watch;
    OverOpens(ctx, watch, out, [&](standin::Host& host, DspHalf* dsp, int open, int32_t block) {
        for (long k = 0; k < per_open; ++k) {
            // A block, with what the half posts delivered at its stamps.
            const uint64_t before = dsp->process_calls();
            const long made = dsp->ProcessBlock(block);
            watch.After(
                [&] {
                    return Fmt("open %d, block size %d, process call %llu", open + 1, block,
                               static_cast<unsigned long long>(before + 1));
                },
                made);
            if (host.log().size() > kMaxLogKept) host.ClearLog();
        }
    });
    if (!out.failed) watch.Report("process calls", out);
    if (!out.failed) LongOpen(ctx, standin::Entry::Process, "process calls", out);
}

void Events(const Rule&, CheckContext& ctx, Outcome& out) {
    if (!ProbeWorks(out)) return;
    const long per_open = CallsPerRun(ctx) / static_cast<long>(SweptBlocks(ctx).size());
    CallWatch watch;
    OverOpens(ctx, watch, out, [&](standin::Host& host, DspHalf* dsp, int open, int32_t block) {
        for (long k = 0; k < per_open;) {
            const uint32_t now = dsp->sample_clock;
            for (int32_t type : {int32_t{EV_TIMED_MESSAGE}, 1, 22}) {
                dsp->Deliver(SEEvent{now, type, static_cast<int32_t>(k), 1, 0, 0});
                ++k;
                watch.After([&] { return Fmt("open %d, event %ld, type %d", open + 1, k, type); });
            }
            for (int32_t pin = 0; pin < ctx.dsp_pins; ++pin) {
                dsp->Deliver(SEEvent{now, EV_PIN_STATUS, static_cast<int32_t>(k % 3), 0, pin, 0});
                ++k;
                watch.After([&] {
                    return Fmt("open %d, event %ld, EV_PIN_STATUS of %s", open + 1, k, DspPinLabel(ctx, pin).c_str());
                });
            }
            (void)block;  // one sample a round, whatever the block size
            // What the half posted for this clock, at its stamp; then the next
            // sample. (No process call, and one sample a round: a module that
            // answers each timed message with a later one, for ever, gets a
            // few of its answers delivered a round, not a block's worth for
            // each message the rule has sent.)
            dsp->RunUntil(now);
            watch.After([&] { return Fmt("open %d, the events the half posted for clock %u", open + 1, now); }, 0);
            dsp->sample_clock = now + 1;
            if (host.log().size() > kMaxLogKept) host.ClearLog();
        }
    });
    if (!out.failed) watch.Report("event deliveries", out);
    if (!out.failed) LongOpen(ctx, standin::Entry::Event, "event deliveries", out);
}

void GuiNotify(const Rule&, CheckContext& ctx, Outcome& out) {
    if (!ProbeWorks(out)) return;
    const int32_t n = static_cast<int32_t>(ctx.pins.size());
    if (n == 0) return out.Note("no pins to notify");
    const long per_half = CallsPerRun(ctx) / kOpens;
    CallWatch watch;
    for (int half = 0; half < kOpens; ++half) {
        HostBox host(ctx.api());
        GuiHalf* gui = host->MakeGui();
        if (gui == nullptr) return out.Fail("makeModule(0, MT_GUI) answers null");
        SetUpGuiPins(gui, ctx);
        gui->Start(true);
        watch.Begin();
        for (long k = 0; k < per_half; ++k) {
            const int32_t pin = static_cast<int32_t>(k % n);
            SetScenario(gui, ctx, static_cast<int>(k / n));
            gui->PinChanged(pin);
            watch.After([&] { return Fmt("half %d, notification %ld, %s", half + 1, k + 1, PinLabel(ctx, pin).c_str()); });
            if (host->log().size() > kMaxLogKept) host->ClearLog();
        }
        watch.End();
        gui->Close();
    }
    watch.Report("GUI pin notifications", out);
}

}  // namespace

std::vector<Rule> RealTimeRules() {
    const Severity E = Severity::Error, W = Severity::Warning;
    return {
        {"rt.process", E,
         "Process calls allocate nothing, release nothing and take no lock: 10,000 calls (more with --rounds over "
         "100) across five opens with block sizes 1, 64, 256, 1000 and 4096 (with --blocks, an open for each of "
         "its sizes), then " SE_LONG_SESSION_TEXT ".",
         {"dsp.lifecycle"}, Process},
        {"rt.events", E,
         "Event delivery allocates nothing, releases nothing and takes no lock: as many events as process calls, "
         "across the same five opens, and every event the half posts, at its stamp, then the events of "
         SE_LONG_SESSION_TEXT ".",
         {"dsp.lifecycle"}, Events},
        {"rt.gui-notify", W,
         "GUI pin notifications allocate nothing, release nothing and take no lock, over as many notifications (a "
         "warning: that half runs on the host's GUI thread).",
         {"gui.pin-change"}, GuiNotify},
    };
}

}  // namespace validator
