// Group rt: what module code does on the host's real-time paths (process
// calls, event delivery) and on GUI notifications, over runs long enough to
// catch a fault that strikes every Nth call: heap allocations, releases and
// lock calls, seen by the probe.
#include <cstring>

#include "support/probe/probe.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/check/probe_check.h"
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
template <class Calls>
void OverOpens(const CheckContext& ctx, CallWatch& watch, Outcome& out, Calls calls) {
    for (int open = 0; open < kOpens; ++open) {
        HostBox host(ctx.api());
        DspHalf* dsp = host->MakeDsp();
        if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
        OpenDsp(dsp, ctx, kBlockSizes[open]);
        watch.Begin();
        calls(*host, dsp, open);
        watch.End();
        dsp->Close();
    }
}

void Process(const Rule&, CheckContext& ctx, Outcome& out) {
    if (!ProbeWorks(out)) return;
    const long per_open = CallsPerRun(ctx) / kOpens;
    CallWatch watch;
    OverOpens(ctx, watch, out, [&](standin::Host& host, DspHalf* dsp, int open) {
        for (long k = 0; k < per_open; ++k) {
            // A block, with what the half posts delivered at its stamps.
            const uint64_t before = dsp->process_calls();
            const long made = dsp->ProcessBlock(kBlockSizes[open]);
            watch.After(
                [&] {
                    return Fmt("open %d, block size %d, process call %llu", open + 1, kBlockSizes[open],
                               static_cast<unsigned long long>(before + 1));
                },
                made);
            if (host.log().size() > kMaxLogKept) host.ClearLog();
        }
    });
    if (!out.failed) watch.Report("process calls", out);
}

void Events(const Rule&, CheckContext& ctx, Outcome& out) {
    if (!ProbeWorks(out)) return;
    const long per_open = CallsPerRun(ctx) / kOpens;
    CallWatch watch;
    OverOpens(ctx, watch, out, [&](standin::Host& host, DspHalf* dsp, int open) {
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
                watch.After([&] { return Fmt("open %d, event %ld, EV_PIN_STATUS of pin %d", open + 1, k, pin); });
            }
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
            watch.After([&] { return Fmt("half %d, notification %ld, pin %d", half + 1, k + 1, pin); });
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
         "100) across five opens with block sizes 1, 64, 256, 1000 and 4096.",
         {"dsp.lifecycle"}, Process},
        {"rt.events", E,
         "Event delivery allocates nothing, releases nothing and takes no lock: as many events as process calls, "
         "across the same five opens, and every event the half posts, at its stamp.",
         {"dsp.lifecycle"}, Events},
        {"rt.gui-notify", W,
         "GUI pin notifications allocate nothing, release nothing and take no lock, over as many notifications (a "
         "warning: that half runs on the host's GUI thread).",
         {"gui.pin-change"}, GuiNotify},
    };
}

}  // namespace validator
