// One long open of a DSP half at a small block size, played as a host plays
// it: blocks mostly of the announced size and now and then shorter, each
// split at the events due in it (status changes of the DSP pins at random
// places, and the events the half posts, each delivered at its stamp), so
// that the process calls of one open vary in size from 1 sample to the
// block. The rules that judge process calls and event deliveries over many
// calls (rt.process, rt.events, dsp.process-changed) watch it: a fault that
// strikes only after thousands of calls in one open shows here.
//
// Its length: at least kLongCallsPerRound process calls per round of --rounds, at
// least kDefaultRounds rounds (100,000 calls, some 1.6 million samples,
// 33 s at 48,000 Hz).
#ifndef TOOLS_VALIDATE_CHECK_LONG_SESSION_H
#define TOOLS_VALIDATE_CHECK_LONG_SESSION_H

#include <cstdint>
#include <string>

#include "host/call_log.h"
#include "host/host.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/options.h"
#include "tools/validate/check/outcome.h"

namespace validator {

// The announced block size of the long session (48,000 Hz).
inline constexpr int32_t kLongBlock = 64;
inline constexpr long kLongCallsPerRound = 1000;

// The long session as the rules' statements give it (checked below).
#define SE_LONG_SESSION_TEXT                                                                                        \
    "one long open of 100,000 process calls (1,000 per round of --rounds over 100) at block size 64, 48,000 Hz, "  \
    "its blocks split at the status changes of the DSP pins and at the half's posted events, now and then shorter"
static_assert(kLongCallsPerRound * kDefaultRounds == 100000 && kLongBlock == 64,
              "SE_LONG_SESSION_TEXT gives the long session's calls and block size");

// The process calls of a long session with the run's --rounds.
long LongSessionCalls(const CheckContext& ctx);

// One call into module code during the long session's blocks.
struct LongCall {
    standin::Entry entry;  // Process or Event
    uint64_t number;       // the process call (counted from 1), or the event delivery
    uint64_t block;        // the host block it is in, counted from 1
    int32_t offset;        // a process call's part of the block; an event's type
    int32_t count;
};

// What watches the calls: Before runs right before each call, After right
// after it (nothing of the module's runs between them but that call).
class LongWatch {
public:
    virtual ~LongWatch() = default;
    virtual void Before(const LongCall&, standin::DspHalf&) {}
    virtual void After(const LongCall&, standin::DspHalf&) {}
};

// The session of a fresh half of `host`: made, its pins described, opened at
// 48,000 Hz and kLongBlock, LongSessionCalls(ctx) process calls, closed.
// False, with the failure in `out`, when makeModule answers null or the half
// cannot process a block. `seed` seeds the splits.
bool RunLongSession(standin::Host& host, const CheckContext& ctx, uint64_t seed, LongWatch& watch, Outcome& out);

// "block 123 (process call 456, samples 12 to 63)" and the like.
std::string LongCallText(const LongCall& call);

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_LONG_SESSION_H
