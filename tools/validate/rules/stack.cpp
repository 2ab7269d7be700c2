// Group stack: the DSP half driven on a thread with the stack of a host's
// audio thread (tools/validate/check/audio_thread.h), so that a process call or an
// event that needs more stack overflows there, as a crash of this rule, on
// every leg: the other rules run on the main thread, whose stack is larger
// than any audio thread's on Linux.
#include "tools/validate/check/audio_thread.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/current_exception.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

void Process(const Rule&, CheckContext& ctx, Outcome& out) {
    std::string thrown;
    std::string livelock;  // the host's own stop, passed on from the audio thread (rule_runner.cpp)
    uint32_t livelock_clock = 0;
    std::string error;
    const bool ran = RunOnAudioThread(
        [&] {
            try {
                for (int32_t block : SweptBlocks(ctx)) {
                    HostBox host(ctx.api());
                    RunSession(*host, ctx, block, 8, false);
                }
            } catch (const standin::EventLivelock& e) {
                livelock = e.what();
                livelock_clock = e.clock();
            } catch (...) {
                thrown = CurrentException();
            }
        },
        &error);
    if (!ran) return out.Fail(error);
    if (!livelock.empty()) throw standin::EventLivelock(livelock, livelock_clock);
    if (!thrown.empty()) return out.Fail(thrown + " left module code on the audio thread");
    out.Note(Fmt("sessions with %s on a thread of %zu KiB stack", BlockSizesText(SweptBlocks(ctx)).c_str(),
                 kAudioThreadStack / 1024));
}

}  // namespace

std::vector<Rule> StackRules() {
    return {
        {"stack.audio-thread", Severity::Error,
         "The DSP half runs on a thread with 256 KiB of stack, the least a host's audio thread can be expected to "
         "have: sessions with block sizes 1 to 4096 (open, events, process calls, close) end without a stack "
         "overflow.",
         {"dsp.lifecycle"}, Process},
    };
}

}  // namespace validator
