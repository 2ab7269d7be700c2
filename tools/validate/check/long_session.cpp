/*
 * Plays one long open of a DSP half and shows its process calls and event deliveries to a
 * LongWatch. RunLongSession describes the pins, opens a DspSession and feeds it blocks of random
 * length and random status changes until enough process calls are made. The session announces a
 * call before making it, and Relay turns that one hook into a pair: After for a call runs at the
 * next announcement or at the end of the block. Relay lives on the stack of RunLongSession, which
 * detaches it before it goes away.
 */
#include "tools/validate/check/long_session.h"

#include <vector>

#include "host/dsp_session.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/seeded_random.h"

namespace validator {

namespace {

// One block in kShortOneIn is shorter than announced (a host at a loop's
// end); a block holds up to kMostSplits status changes of the DSP pins.
constexpr uint32_t kShortOneIn = 8;
constexpr uint32_t kMostSplits = 3;

// Turns the session's announcements into Before and After of each call.
struct Relay {
    LongWatch* watch;
    standin::DspHalf* dsp;
    const standin::DspSession* session;
    uint64_t block = 0, events = 0;
    // True between Before and After of a call; it keeps After from running twice for one call or
    // without a Before.
    bool pending = false;
    LongCall call{};
    void Finish() {
        if (pending) watch->After(call, *dsp);
        pending = false;
    }
    // The previous call is finished first, whatever the new entry is, so its After comes before
    // anything else runs. Entries other than Process and Event end there and are not watched. For
    // an event, `index` is not kept and the opcode goes into LongCall::offset as its type.
    static void Announce(void* context, standin::Entry entry, int32_t opcode, int32_t index, int32_t value) {
        Relay& r = *static_cast<Relay*>(context);
        r.Finish();
        if (entry == standin::Entry::Process)
            r.call = LongCall{entry, r.session->process_calls() + 1, r.block, index, value};
        else if (entry == standin::Entry::Event)
            r.call = LongCall{entry, ++r.events, r.block, opcode, value};
        else
            return;
        r.pending = true;
        r.watch->Before(r.call, *r.dsp);
    }
};

}  // namespace

// --rounds can lengthen the session but not shorten it: 20 rounds still give 100,000 calls, 250
// give 250,000.
long LongSessionCalls(const CheckContext& ctx) {
    return kLongCallsPerRound * (ctx.rounds <= kDefaultRounds ? kDefaultRounds : ctx.rounds);
}

std::string LongCallText(const LongCall& call) {
    // The last sample is inclusive: offset 12 and count 52 give "samples 12 to 63".
    if (call.entry == standin::Entry::Process)
        return Fmt("block %llu, process call %llu (samples %d to %d)", static_cast<unsigned long long>(call.block),
                   static_cast<unsigned long long>(call.number), call.offset, call.offset + call.count - 1);
    return Fmt("block %llu, event %llu (type %d)", static_cast<unsigned long long>(call.block),
               static_cast<unsigned long long>(call.number), call.offset);
}

bool RunLongSession(standin::Host& host, const CheckContext& ctx, uint64_t seed, LongWatch& watch, Outcome& out) {
    host.set_log_limit(kMaxLogKept);
    standin::DspHalf* dsp = host.MakeDsp();
    if (dsp == nullptr) {
        out.Fail("makeModule(0, MT_DSP) answers null");
        return false;
    }
    dsp->pin_count = ctx.dsp_pins;
    for (size_t i = 0; i < ctx.pins.size(); ++i) {
        SEPinProperties p{};
        dsp->DescribePin(static_cast<int32_t>(i), &p);
    }
    standin::DspSession session(*dsp, ctx.pins);
    session.Open(kSampleRate, kLongBlock);
    Relay relay{&watch, dsp, &session};
    session.SetAnnounce(&Relay::Announce, &relay);
    Random random(seed);
    const uint64_t calls = static_cast<uint64_t>(LongSessionCalls(ctx));
    // Counts process calls, not blocks, and looks only between blocks: a block split into several
    // calls can carry the total a little past `calls`.
    while (session.process_calls() < calls) {
        ++relay.block;
        const int32_t n = random.Chance(kShortOneIn)
                              ? 1 + static_cast<int32_t>(random.Below(static_cast<uint32_t>(kLongBlock)))
                              : kLongBlock;
        // Without DSP pins there is no index to draw. Otherwise zero to three changes are queued,
        // each stamped within the n samples about to be processed; one stamped at the block's
        // start splits nothing.
        if (ctx.dsp_pins > 0) {
            const uint32_t splits = random.Below(kMostSplits + 1);
            for (uint32_t s = 0; s < splits; ++s)
                session.QueueStatus(static_cast<int32_t>(random.Below(static_cast<uint32_t>(ctx.dsp_pins))),
                                    static_cast<int32_t>(random.Below(3)),
                                    session.clock() + random.Below(static_cast<uint32_t>(n)));
        }
        const bool done = session.Process(n);
        // The last call of a block has no announcement after it, so its After must be run here,
        // before the log may be cleared or the next block begins.
        relay.Finish();
        if (!done) {
            // `relay` is declared after `session` and so destroyed before it; the session must not
            // keep a pointer to it on the way out.
            session.SetAnnounce(nullptr, nullptr);
            out.Fail(Fmt("the long session at %.0f Hz, block size %d: the half cannot process block %llu",
                         static_cast<double>(kSampleRate), kLongBlock, static_cast<unsigned long long>(relay.block)));
            return false;
        }
        if (host.log().size() > kMaxLogKept) host.ClearLog();
    }
    // Detached before Close, so the watch sees nothing of the closing calls.
    session.SetAnnounce(nullptr, nullptr);
    session.Close();
    return true;
}

}  // namespace validator
