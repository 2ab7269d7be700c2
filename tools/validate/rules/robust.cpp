// Group robust: seeded random sequences on each half, two instances side by
// side, and repeated open and close cycles that must not leak.
#include <cstring>
#include <optional>

#include "host/half.h"
#include "support/probe/probe.h"
#include "tools/validate/check/pin_label.h"
#include "tools/validate/check/callback_checks.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/check/probe_check.h"
#include "tools/validate/check/seeded_random.h"
#include "tools/validate/check/unknown_opcodes.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

using standin::Call;
using standin::DspHalf;
using standin::GuiHalf;

// "DSP ", "GUI ": what the steps of two instances begin with.
std::string HalfPrefix(standin::Half half) { return std::string(standin::HalfTitle(half)) + " "; }

// Keeps a DSP half's record as it was before the first step, so that RandomDsp can tell after a
// step whether module code wrote over one of its fields.
struct DspRecordCopy {
    explicit DspRecordCopy(const SEModuleRecord& r) : r(r) {}
    // Answers the first difference found, in the order tested, or an empty string when there is
    // none. RandomDsp puts "the record's " before it, so each text has to read on from those
    // words.
    std::string Compare(const SEModuleRecord& now) const {
        if (now.magic != r.magic) return Fmt("magic changed to 0x%08x", now.magic);
        if (now.version != r.version) return Fmt("version changed to %d", now.version);
        if (now.hostValue != r.hostValue) return "hostValue changed";
        if (now.object != r.object) return "object changed";
        if (now.dispatcher != r.dispatcher) return "dispatcher changed";
        if (now.event != r.event) return "event changed";
        // The process pointer is tested for null alone and not against the copy: a half may
        // exchange it for another function between steps, but it may not take it away.
        if (now.process == nullptr) return "process became null";
        return "";
    }
    // Held by value: a pointer or reference would follow the half's own changes, and the
    // comparison would then find nothing.
    SEModuleRecord r;
};

// The GUI counterpart of DspRecordCopy::Compare, with the same empty string for no change. It
// works on two records, so the caller has to copy the first one before it drives the half.
std::string GuiRecordChange(const SEGUIRecord& was, const SEGUIRecord& now) {
    if (now.magic != was.magic) return Fmt("magic changed to 0x%08x", now.magic);
    if (now.version != was.version) return Fmt("version changed to %d", now.version);
    if (now.hostValue != was.hostValue) return "hostValue changed";
    if (now.object != was.object) return "object changed";
    if (now.dispatcher != was.dispatcher) return "dispatcher changed";
    return "";
}

// One random step on a running DSP half; answers its description.
std::string RandomDspStep(Random& rng, DspHalf* dsp, int32_t count, bool open) {
    // The bound 5 in the draw from this table is its length; the two have to change together.
    static const float kRates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    // Picks 0 to 5 are open to a half in either state. Picks 6 to 10 (process, events, clock and
    // host answers) are drawn only once it is open. Two of the eleven are the process step, which
    // makes it twice as likely as any other.
    const uint32_t pick = rng.Below(open ? 11 : 6);
    switch (pick) {
        case 0: {
            // Goes two places past the pin list on either side. With 5 pins the draw is 0 to 8 and
            // the index -2 to 6, so that -2, -1, 5 and 6 ask for pins that do not exist.
            const int32_t i = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(count) + 4)) - 2;
            SEPinProperties p;
            std::memset(&p, 0, sizeof p);
            dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, &p);
            return Fmt("DSPOP_DESCRIBE_PIN %d", i);
        }
        case 1: {
            const float rate = kRates[rng.Below(5)];
            dsp->Dispatch(DSPOP_SET_SAMPLE_RATE, 0, rng.AnyInt(), nullptr, rate);
            return Fmt("DSPOP_SET_SAMPLE_RATE %g", rate);
        }
        case 2: {
            // A host announces the block before DSPOP_OPEN only: the pins
            // bind their buffers at the open.
            const int32_t size = static_cast<int32_t>(rng.Below(4096)) + 1;
            // Once the half is open this step makes no call; its description is still returned and
            // goes into the digest like any other. The size drawn is 1 to 4096, never 0.
            if (open) return Fmt("no DSPOP_SET_BLOCK_SIZE %d once open", size);
            dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, size, nullptr, rng.AnyFloat());
            return Fmt("DSPOP_SET_BLOCK_SIZE %d", size);
        }
        case 3: {
            const int32_t op = kDspUnknownOpcodes[rng.Below(kDspUnknownCount)];
            // Drawn in a declaration, where the first is settled before the second. As two
            // arguments of one call they could be evaluated in either order, and a seed would not
            // give the same step with every compiler.
            const int32_t index = rng.AnyInt(), value = rng.AnyInt();
            dsp->Dispatch(op, index, value, nullptr, rng.AnyFloat());
            return Fmt("opcode %d (%d, %d)", op, index, value);
        }
        case 4: {
            const int32_t index = rng.AnyInt();
            dsp->Dispatch(DSPOP_NOTIFY, index);
            return Fmt("DSPOP_NOTIFY %d", index);
        }
        case 5: {
            const int32_t index = rng.AnyInt(), value = rng.AnyInt();
            dsp->Dispatch(DSPOP_HOST_MESSAGE, index, value, nullptr);
            return Fmt("DSPOP_HOST_MESSAGE (%d, %d)", index, value);
        }
        case 6:
        case 7: {
            // Time passes (what the half posted for it delivered at its
            // stamps), then a block, split at the stamps of what it posts.
            const uint32_t at = dsp->sample_clock + rng.Below(2048);
            // The clock is unsigned and starts at a random value, so the target can wrap:
            // 0xFFFFFF00 plus 512 is 0x100. The block that follows takes its length from the
            // buffers and not from the generator.
            dsp->RunUntil(at);
            dsp->ProcessBlock(dsp->buffers.block());
            return Fmt("process at clock %u", at);
        }
        case 8: {
            const uint32_t now = dsp->sample_clock;
            // Known event types mixed with plain numbers, -1 among them. The draw's bound 7 is the
            // length of this table.
            static const int32_t kTypes[] = {EV_TIMED_MESSAGE, EV_PIN_STATUS, 1, 6, 22, 100, -1};
            int32_t type = kTypes[rng.Below(7)];
            intptr_t data = 0;
            // For a pin status event the data is a pin index, kept within 0 to pin_count - 1.
            // Every other type is sent with data 0.
            if (type == EV_PIN_STATUS) {
                const int32_t pins = dsp->pin_count;
                // Without pins there is no index to draw, so the event is sent as type 1 instead.
                // This relies on the caller having set pin_count after making the half.
                if (pins <= 0) type = 1;
                else data = static_cast<intptr_t>(rng.Below(static_cast<uint32_t>(pins)));
            }
            const int32_t v1 = rng.AnyInt(), v2 = rng.AnyInt();
            dsp->Deliver(SEEvent{now, type, v1, v2, data, 0});
            return Fmt("event type %d (%d, %d, %lld) at clock %u", type, v1, v2, static_cast<long long>(data), now);
        }
        case 9: {
            // Moves the clock up to 4095 samples on without a process call, so that posted events
            // fall due with no block between them.
            const uint32_t until = dsp->sample_clock + rng.Below(4096);
            dsp->RunUntil(until);
            return Fmt("posted events until clock %u", until);
        }
        default: {
            // These answers stay set on the half for the steps that follow, until the same pick
            // draws them anew.
            dsp->idle_answer = rng.AnyInt();
            dsp->send_answer = rng.AnyInt();
            dsp->query_answer = rng.AnyInt();
            // The base clock is put 0 to 63 samples behind the current one; the subtraction may
            // wrap below zero, as the clock itself may.
            dsp->base_clocks[0] = dsp->sample_clock - rng.Below(64);
            dsp->Dispatch(DSPOP_GET_PROCESS_MEMBER);
            return "new host answers, DSPOP_GET_PROCESS_MEMBER";
        }
    }
}

// Each round makes a new host and half, runs a random number of steps and ends with the close. All
// draws come from one generator seeded by the run's seed and the rule's id, so a failure can be
// found again from the seed, round and step in its message. The first failure ends both loops.
void RandomDsp(const Rule& rule, CheckContext& ctx, Outcome& out) {
    const uint64_t seed = ctx.seed;
    Random rng(RuleSeed(seed, rule.id));
    Digest digest;
    long steps = 0;
    const int32_t count = static_cast<int32_t>(ctx.pins.size());
    for (int round = 0; round < ctx.rounds && !out.failed; ++round) {
        HostBox host(ctx.api());
        DspHalf* dsp = host->MakeDsp(static_cast<intptr_t>(rng.Below(1u << 30)));
        if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
        dsp->pin_count = ctx.dsp_pins;
        // A random start lets the 32-bit clock wrap within some rounds, which a start at 0 would
        // not reach in so few steps.
        dsp->sample_clock = static_cast<uint32_t>(rng.Next());
        // Taken before the first step, so that a change made by any later call, the open included,
        // shows against it.
        const DspRecordCopy was(*dsp->record());
        const int length = 1 + static_cast<int>(rng.Below(40));
        // Below length, so the open comes before the close in every round. With length 5 and
        // open_at 2, steps 0 and 1 run on the unopened half, step 2 opens it, 3 and 4 run on it
        // open, and step 5 closes it.
        const int open_at = static_cast<int>(rng.Below(static_cast<uint32_t>(length)));
        for (int step = 0; step <= length && !out.failed; ++step, ++steps) {
            // The log's length before the step: Trace and CheckDspCallbacks start from here, so a
            // wrong call is blamed on the step that made it.
            const size_t from = host->log().size();
            std::string what;
            if (step == open_at) {
                dsp->Open();
                what = "DSPOP_OPEN";
            } else if (step == length) {
                const intptr_t a = dsp->Close();
                what = "DSPOP_CLOSE";
                if (a != 1)
                    out.Fail(Fmt("seed %llu, round %d: DSPOP_CLOSE answers %lld", static_cast<unsigned long long>(seed),
                                 round, static_cast<long long>(a)));
            } else {
                what = RandomDspStep(rng, dsp, count, step > open_at);
            }
            // The digest takes in both what was done to the half and what it did in return, so two
            // runs with one seed can be compared by a single number.
            digest.Add(what);
            for (const std::string& t : Trace(*host, from)) digest.Add(t);
            // A separate outcome for the step, so that the message can be given its seed, round
            // and step before it goes into the rule's own.
            Outcome step_out;
            CheckDspCallbacks(*host, from, dsp->record(), step_out, what);
            // The close step is left out: once the half is closed, the contents of its record are
            // no longer read.
            if (step < length) {
                const std::string change = was.Compare(*dsp->record());
                if (!change.empty()) step_out.Fail(what + ": the record's " + change);
            }
            if (step_out.failed)
                out.Fail(Fmt("seed %llu, round %d, step %d: ", static_cast<unsigned long long>(seed), round, step) +
                         step_out.message);
        }
    }
    out.Note(Fmt("seed %llu, %d rounds, %ld steps, trace digest %016llx", static_cast<unsigned long long>(seed),
                 ctx.rounds, steps, static_cast<unsigned long long>(digest.h)));
}

// Needs at least one pin, since several picks draw an index below the pin count. RandomGui returns
// early without pins, and TwoInstances then keeps to DSP steps.
std::string RandomGuiStep(Random& rng, GuiHalf* gui, const CheckContext& ctx) {
    const uint32_t n = static_cast<uint32_t>(ctx.pins.size());
    const uint32_t pick = rng.Below(8);
    switch (pick) {
        case 0:
        case 1:
        case 2: {
            // A pin changes: its value, then the notification.
            const int32_t i = static_cast<int32_t>(rng.Below(n));
            std::string what;
            // The value is written in the form the pin's datatype calls for: a float for DT_REAL,
            // an integer for all others.
            if (ctx.pins[static_cast<size_t>(i)].datatype == DT_REAL) {
                const float v = rng.AnyFloat();
                gui->SetFloat(i, v);
                what = Fmt("%s = %g, GUIOP_PIN_CHANGED", PinLabel(ctx, i).c_str(), static_cast<double>(v));
            } else {
                const int32_t v = rng.AnyInt();
                gui->SetInt(i, v);
                what = Fmt("%s = %d, GUIOP_PIN_CHANGED", PinLabel(ctx, i).c_str(), v);
            }
            // Comes after the value is stored, so that a half which reads the pin from inside the
            // notification finds the new value.
            gui->PinChanged(i);
            return what;
        }
        case 3: {
            const int32_t i = static_cast<int32_t>(rng.Below(n));
            // A notification with no change behind it: the half has to bear being told of a value
            // it already has.
            gui->PinChanged(i);
            return Fmt("GUIOP_PIN_CHANGED %d", i);
        }
        case 4: {
            const int32_t flag = rng.AnyInt();
            gui->Dispatch(GUIOP_START, flag);
            return Fmt("GUIOP_START %d", flag);
        }
        case 5: {
            // The list has ten entries, the bound of the draw below. Opcodes outside it come from
            // kGuiUnknownOpcodes, and only the table chosen costs a draw.
            static const int32_t kOps[] = {GUIOP_REQUEST_2, GUIOP_REQUEST_3,  GUIOP_REQUEST_4,  GUIOP_REQUEST_5,
                                           GUIOP_REQUEST_6, GUIOP_REQUEST_8,  GUIOP_REQUEST_9,  GUIOP_QUERY_10,
                                           GUIOP_REQUEST_11, GUIOP_REQUEST_12};
            const int32_t op = rng.Chance(3) ? kGuiUnknownOpcodes[rng.Below(kGuiUnknownCount)]
                                             : kOps[rng.Below(10)];
            const int32_t index = rng.AnyInt(), value = rng.AnyInt();
            gui->Dispatch(op, index, value, nullptr, rng.AnyFloat());
            return Fmt("opcode %d (%d, %d)", op, index, value);
        }
        case 6: {
            gui->request_answer = rng.AnyInt();
            const int32_t i = static_cast<int32_t>(rng.Below(n));
            // The texts differ between empty and filled, and stay until this pick meets the same
            // pin again. No notification goes with them, so the half sees them when it next asks.
            gui->texts[i] = rng.Chance(2) ? "" : "180,360";
            gui->wide_texts[i] = rng.Chance(2) ? u"" : u"text";
            return "new host answers";
        }
        default: {
            const int32_t i = static_cast<int32_t>(rng.Below(n));
            // Written as an integer whatever the pin's datatype. The half is not told, so its idea
            // of the pin and the host's differ until a later step notifies it.
            gui->SetInt(i, rng.AnyInt());
            return PinLabel(ctx, i) + " changes without notification";
        }
    }
}

// Runs like RandomDsp but has no open step: GUIOP_START is one of the random picks and may come
// late, often or not at all before the close.
void RandomGui(const Rule& rule, CheckContext& ctx, Outcome& out) {
    const uint64_t seed = ctx.seed;
    Random rng(RuleSeed(seed, rule.id));
    Digest digest;
    long steps = 0;
    const int n = static_cast<int>(ctx.pins.size());
    if (n == 0) return out.Note("no pins to drive");
    for (int round = 0; round < ctx.rounds && !out.failed; ++round) {
        HostBox host(ctx.api());
        GuiHalf* gui = host->MakeGui(static_cast<intptr_t>(rng.Below(1u << 30)));
        if (gui == nullptr) return out.Fail("makeModule(0, MT_GUI) answers null");
        SetUpGuiPins(gui, ctx);
        SetScenario(gui, ctx, static_cast<int>(rng.Below(8)));
        // Copied after the pins and the scenario are set up, so the comparison covers the random
        // steps alone.
        const SEGUIRecord was = *gui->record();
        // Now and then the host notifies a change from inside one of the
        // half's own calls (one level deep).
        int depth = 0;
        // Captures the round's locals by reference, so it must be taken off the host before they
        // go. The empty optional means that it gives no answer of its own to the call it saw.
        host->on_callback = [&](const Call& c, void*) -> std::optional<intptr_t> {
            // PinChanged can make the half call the host again, which comes back here; without the
            // depth test that could nest without end. The chance is drawn last, only for this
            // half's own calls at depth 0, so the draws a round uses depend on the calls the
            // module makes: another module gets other steps from the same seed.
            if (depth == 0 && c.record == gui->record() && rng.Chance(8)) {
                ++depth;
                gui->PinChanged(static_cast<int32_t>(rng.Below(static_cast<uint32_t>(n))));
                --depth;
            }
            return std::nullopt;
        };
        const int length = 1 + static_cast<int>(rng.Below(40));
        for (int step = 0; step <= length && !out.failed; ++step, ++steps) {
            const size_t from = host->log().size();
            std::string what;
            if (step == length) {
                // Removed before the close, so that no pin notification reaches a half that is in
                // the middle of closing.
                host->on_callback = nullptr;
                const int32_t a = gui->Close();
                what = "GUIOP_CLOSE";
                if (a != 1)
                    out.Fail(Fmt("seed %llu, round %d: GUIOP_CLOSE answers %d", static_cast<unsigned long long>(seed),
                                 round, a));
            } else {
                what = RandomGuiStep(rng, gui, ctx);
            }
            digest.Add(what);
            for (const std::string& t : Trace(*host, from)) digest.Add(t);
            Outcome step_out;
            CheckGuiCallbacks(*host, from, gui->record(), n, step_out, what);
            if (step < length) {
                const std::string change = GuiRecordChange(was, *gui->record());
                if (!change.empty()) step_out.Fail(what + ": the record's " + change);
            }
            if (step_out.failed)
                out.Fail(Fmt("seed %llu, round %d, step %d: ", static_cast<unsigned long long>(seed), round, step) +
                         step_out.message);
        }
        // Needed when a failed step ended the loop before its close step. The depth counter is
        // declared after the host and destroyed before it, so a callback left in place could still
        // be called with that counter gone.
        host->on_callback = nullptr;
    }
    out.Note(Fmt("seed %llu, %d rounds, %ld steps, trace digest %016llx", static_cast<unsigned long long>(seed),
                 ctx.rounds, steps, static_cast<unsigned long long>(digest.h)));
}

// Gives two instances the same steps in turn and compares the host calls they make. State shared
// between them, such as a static variable in the module, shows as a difference or as a call with
// the wrong record.
void TwoInstances(const Rule& rule, CheckContext& ctx, Outcome& out) {
    const uint64_t seed = ctx.seed;
    Random rng(RuleSeed(seed, rule.id));
    HostBox host(ctx.api());
    DspHalf* dsp[2] = {host->MakeDsp(11), host->MakeDsp(12)};
    GuiHalf* gui[2] = {host->MakeGui(21), host->MakeGui(22)};
    if (!dsp[0] || !dsp[1] || !gui[0] || !gui[1]) return out.Fail("makeModule(0, ...) answers null");
    const int n = static_cast<int>(ctx.pins.size());
    for (int k = 0; k < 2; ++k) {
        dsp[k]->pin_count = ctx.dsp_pins;
        SetUpGuiPins(gui[k], ctx);
        // Both twins get the same pins and the same scenario; if they started differently, their
        // calls could differ without any fault of the module.
        SetScenario(gui[k], ctx, 0);
    }
    // At least 64 steps, and 8 for each round from 8 rounds on: 5 rounds give 64 steps, 8 also
    // give 64, and 20 give 160.
    const int steps = ctx.rounds < 8 ? 64 : ctx.rounds * 8;
    // One step on instance k, built from op_seed alone, with its callbacks checked against that
    // instance's own record. Answers the trace of the calls made, for the caller to compare.
    auto step_on = [&](int k, uint64_t op_seed, int step, bool open) -> std::vector<std::string> {
        Random op(op_seed);
        // A full log drops its older half, which would take the step's calls
        // with it: a long run (a half that posts many events) clears it first.
        if (host->log().size() > kMaxLogKept) host->ClearLog();
        // Read after the log may have been cleared; an index taken before that would point past
        // the end of the emptied log.
        const size_t from = host->log().size();
        std::string what;
        // Both instances see the same pin count and the same seed, so they settle on the same half
        // here.
        const bool on_gui = n > 0 && op.Chance(2);
        if (on_gui) what = HalfPrefix(standin::Half::Gui) + RandomGuiStep(op, gui[k], ctx);
        else if (!open) what = HalfPrefix(standin::Half::Dsp) + RandomDspStep(op, dsp[k], n, false);
        else what = HalfPrefix(standin::Half::Dsp) + RandomDspStep(op, dsp[k], n, true);
        Outcome step_out;
        if (on_gui) CheckGuiCallbacks(*host, from, gui[k]->record(), n, step_out, what);
        else CheckDspCallbacks(*host, from, dsp[k]->record(), step_out, what);
        if (step_out.failed)
            out.Fail(Fmt("seed %llu, instance %d, step %d: ", static_cast<unsigned long long>(seed), k + 1, step) +
                     step_out.message);
        return Trace(*host, from);
    };
    for (int step = 0; step < steps && !out.failed; ++step) {
        // The first quarter runs on unopened DSP halves. With 64 steps, 0 to 15 come before the
        // open, and both halves are opened just ahead of step 16.
        const bool open = step >= steps / 4;
        if (step == steps / 4) {
            dsp[0]->Open();
            dsp[1]->Open();
        }
        // Drawn once and handed to both calls. Each builds its own generator from it, so the
        // second instance repeats the first one's draws instead of continuing them.
        const uint64_t op_seed = rng.Next();
        const std::vector<std::string> a = step_on(0, op_seed, step, open);
        const std::vector<std::string> b = step_on(1, op_seed, step, open);
        // The traces must agree in number, order and text. The message gives both counts and the
        // first instance's first call, which need not be the one that differs.
        if (a != b)
            out.Fail(Fmt("seed %llu, step %d: the same step makes different host calls on the two instances (%zu "
                         "against %zu calls%s%s)",
                         static_cast<unsigned long long>(seed), step, a.size(), b.size(),
                         a.empty() ? "" : ", first ", a.empty() ? "" : a[0].c_str()));
    }
    // The first instance goes; the second goes on alone.
    dsp[0]->Close();
    gui[0]->Close();
    // There is no twin left, so the traces are dropped, but step_on still checks the callbacks.
    // This finds a second instance that depended on something the first took with it. The step
    // numbers run on from the main loop: after 64 steps, 64 to 79.
    for (int step = 0; step < 16 && !out.failed; ++step) step_on(1, rng.Next(), steps + step, true);
    dsp[1]->Close();
    gui[1]->Close();
    out.Note(Fmt("seed %llu, %d interleaved steps", static_cast<unsigned long long>(seed), steps));
}


// The host's timed message comes before every this many blocks of a cycle:
// a module may answer each with another, for ever (a clock of its own), so
// that every message sent adds to the events of the blocks after it.
constexpr long kTimedMessageEvery = 100;

// One create, open, process, notify and close cycle of both halves, with
// `process_calls` blocks (a timed message before the first and every
// kTimedMessageEvery-th after it).
void Cycle(const CheckContext& ctx, long process_calls) {
    // Local to the cycle, so the host is destroyed before Cycle returns and whatever goes with it
    // is released within the caller's count.
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    GuiHalf* gui = host->MakeGui();
    if (dsp == nullptr || gui == nullptr) return;
    OpenDsp(dsp, ctx, kHostBlockSize);
    for (long k = 0; k < process_calls; ++k) {
        // Falls on k = 0, 100, 200 and so on: a cycle of 250 calls sends three messages, and one
        // of 1, 3 or 37 calls sends one.
        if (k % kTimedMessageEvery == 0) dsp->Deliver(SEEvent{dsp->sample_clock, EV_TIMED_MESSAGE, 1, 2, 0, 0});
        dsp->ProcessBlock(kHostBlockSize);  // what the half posts, at its stamps
        // Keeps the log from growing through a long cycle. Nothing here reads it, so its entries
        // can go at any point between blocks.
        if (host->log().size() > kMaxLogKept) host->ClearLog();
    }
    dsp->Close();
    SetUpGuiPins(gui, ctx);
    SetScenario(gui, ctx, 1);
    gui->Start(true);
    for (size_t i = 0; i < ctx.pins.size(); ++i) gui->PinChanged(static_cast<int32_t>(i));
    gui->Close();
}

// Counts allocations and releases around each cycle by itself, after warm-up cycles that are not
// counted. Without a working probe the counts would mean nothing, so the rule stops first.
void Leaks(const Rule&, CheckContext& ctx, Outcome& out) {
    if (!ProbeWorks(out)) return;
    // Two cycles first: what a module sets up once (and keeps while loaded) is not a leak.
    Cycle(ctx, 4);
    Cycle(ctx, 4);
    // Cycles of different lengths, so that a leak every Nth call shows too.
    const long kLengths[] = {1, 250, 37, 500, 101, 1000, 3, 750};
    long allocations = 0, kept_total = 0;
    int leaky = 0;
    std::string first;
    for (size_t k = 0; k < sizeof kLengths / sizeof kLengths[0]; ++k) {
        // Counting spans the whole cycle, from making the halves to the end of its host, so that
        // blocks released only at the close are not taken for leaks.
        seprobe::Start(seprobe::Scope::ModuleThreads);
        Cycle(ctx, kLengths[k]);
        const seprobe::Counts c = seprobe::Stop();
        allocations += c.allocations;
        const long kept = c.allocations - c.releases;
        // Each cycle is judged alone. One that releases more than it allocated, such as a block
        // left from an earlier cycle, is not set off against another's leak. With 40 allocations
        // and 38 releases, 2 are kept.
        if (kept > 0) {
            kept_total += kept;
            // The old count is tested before it is raised, so only the first leaky cycle is
            // described; the later ones add to the totals.
            if (leaky++ == 0)
                first = Fmt("cycle %zu (%ld process calls) made %ld allocations and released %ld blocks", k + 1,
                            kLengths[k], c.allocations, c.releases);
        }
    }
    if (leaky > 0)
        out.Fail(Fmt("%d of %zu open and close cycles leave blocks allocated by module code (%ld in all); %s", leaky,
                     sizeof kLengths / sizeof kLengths[0], kept_total, first.c_str()));
    else out.Note(Fmt("%zu cycles, %ld allocations, all released in their cycle", sizeof kLengths / sizeof kLengths[0],
                      allocations));
}

}  // namespace

// The ids are more than labels: the random rules seed their generators from them, so renaming one
// changes the sequence that a given seed produces. The leak rule's text repeats the number and
// range of kLengths by hand and has to follow that table.
std::vector<Rule> RobustRules() {
    const Severity E = Severity::Error;
    return {
        {"robust.random-dsp", E,
         "Seeded random sequences of DSP opcodes, rates, block sizes, process calls, events and host answers: the "
         "half survives, its record keeps its fields, its host calls carry its record and DH_ opcodes, and close "
         "answers 1.",
         {"dsp.lifecycle"}, RandomDsp, Setup::PinTable},
        {"robust.random-gui", E,
         "Seeded random sequences of GUI opcodes, pin values, notifications, host answers and re-entrant "
         "notifications: the half survives, its record keeps its fields, its host calls are well formed, and close "
         "answers 1.",
         {"gui.start", "gui.pin-change", "gui.close"}, RandomGui},
        {"robust.two-instances", E,
         "Two instances of both halves driven at once, interleaved, stay independent: each half calls back only "
         "with its own record and makes the same host calls as its twin.",
         {"dsp.lifecycle", "gui.pin-change"}, TwoInstances, Setup::PinTable},
        {"robust.leaks", E,
         "Each create, open, process, notify and close cycle of both halves (eight cycles of 1 to 1000 process "
         "calls) leaves nothing allocated by module code.",
         {"dsp.lifecycle", "gui.pin-change", "gui.close"}, Leaks, Setup::PinTable},
    };
}

}  // namespace validator
